#pragma once

#include "worker/usbhandle.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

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

// Opens the 03EB:2067 device at `where`; an empty handle when no such device is there or it
// cannot be opened.
DeviceHandle openBootloaderAt(libusb_context *ctx, DeviceAddress where);

// Why no 03EB:2067 device could be opened, as one line for a person: none is attached, or one
// is attached but libusb may not open it (with libusb's error name, and for an access error
// the udev rule to install).
QString whyNoBootloaderOpens(libusb_context *ctx);
