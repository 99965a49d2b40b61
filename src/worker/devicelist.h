// SPDX-License-Identifier: MIT
#pragma once

#include "worker/usbhandle.h"

#include <QMetaType>
#include <QString>
#include <QVector>

#include <QtGlobal>

#include <optional>

struct libusb_context;

// Where a device sits: enough to tell apart several bootloaders that all show 03EB:2067.
struct DeviceAddress
{
    quint8 bus = 0;
    quint8 address = 0;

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

// Every attached 03EB:2067 device, ordered by bus, then address. Empty if libusb cannot list.
QVector<DeviceAddress> attachedBootloaders(libusb_context *ctx);
// The same, listed on a context made for the purpose, so it is current even where no device
// events arrive (no udev daemon). Empty if libusb cannot start.
QVector<DeviceAddress> attachedBootloadersAfresh();

// Opens a 03EB:2067 device: the one at `where` if given, else the first by bus and address.
// `found` gets its address; `error` libusb's code when it is attached but would not open.
struct OpenedBootloader
{
    DeviceHandle handle;
    DeviceAddress found;
    bool attached = false;
    int error = 0;
};
OpenedBootloader openBootloader(libusb_context *ctx, const std::optional<DeviceAddress> &where);

Q_DECLARE_METATYPE(DeviceAddress)
