// SPDX-License-Identifier: MIT
#pragma once

#include "worker/usbhandle.h"

#include <QMetaType>
#include <QString>
#include <QVector>

#include <QtGlobal>

#include <optional>

struct libusb_context;
struct libusb_device;

// Where a device sits: enough to tell apart several bootloaders that all show 03EB:2067. The bus
// and address name one enumeration: a board that resets comes back at another address. Its port
// stays: the port chain as the kernel writes it ("1-1.2": bus 1, hub port 1, port 2), empty where
// libusb cannot tell. Two addresses are the same device when bus and address agree.
struct DeviceAddress
{
    quint8 bus = 0;
    quint8 address = 0;
    QString port;

    // "001/002", the form of /dev/bus/usb/001/002 and of lsusb.
    QString text() const;
    // "001/002" or "1/2"; nothing for anything else.
    static std::optional<DeviceAddress> parse(const QString &text);
    friend bool operator==(DeviceAddress a, DeviceAddress b)
    {
        return a.bus == b.bus && a.address == b.address;
    }
    friend bool operator!=(DeviceAddress a, DeviceAddress b) { return !(a == b); }
    // By bus, then address: the order "first device" means.
    friend bool operator<(DeviceAddress a, DeviceAddress b)
    {
        return a.bus != b.bus ? a.bus < b.bus : a.address < b.address;
    }
};

// Which boards a command means: every one, the one at a bus/address (one enumeration), or the one
// on a port (the same board after a reset).
struct BoardSelector
{
    std::optional<DeviceAddress> address;
    QString port;

    bool any() const { return !address && port.isEmpty(); }
    bool matches(const DeviceAddress &at) const
    {
        return (!address || *address == at) && (port.isEmpty() || port == at.port);
    }
    // "001/004", "port 1-1.2", or empty for any board.
    QString text() const;
    // "1-1.2": a bus, then one to seven port numbers joined by dots; nothing for anything else.
    static std::optional<QString> parsePort(const QString &text);
};

// The bus, address and port of a device libusb lists (no I/O: safe inside a hotplug callback).
DeviceAddress deviceAddress(libusb_device *device);
// Every attached 03EB:2067 device, ordered by bus, then address. Empty if libusb cannot list.
QVector<DeviceAddress> attachedBootloaders(libusb_context *ctx);
// The same, listed on a context made for the purpose, so it is current even where no device
// events arrive (no udev daemon). Empty if libusb cannot start.
QVector<DeviceAddress> attachedBootloadersAfresh();

// Opens a 03EB:2067 device: the first by bus and address that `which` selects.
// `found` gets its address; `error` libusb's code when it is attached but would not open.
struct OpenedBootloader
{
    DeviceHandle handle;
    DeviceAddress found;
    bool attached = false;
    int error = 0;
    QVector<DeviceAddress> others; // none selected: the 03EB:2067 devices attached instead
};
OpenedBootloader openBootloader(libusb_context *ctx, const BoardSelector &which);

Q_DECLARE_METATYPE(DeviceAddress)
Q_DECLARE_METATYPE(BoardSelector)
