// SPDX-License-Identifier: MIT
#pragma once

#include "worker/usbhandle.h"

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
    friend bool operator==(DeviceAddress a, DeviceAddress b)
    {
        return a.bus == b.bus && a.address == b.address;
    }
};

// Every attached 03EB:2067 device, ordered by bus, then address. Empty if libusb cannot list.
QVector<DeviceAddress> attachedBootloaders(libusb_context *ctx);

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
