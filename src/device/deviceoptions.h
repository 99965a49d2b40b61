// SPDX-License-Identifier: MIT
#pragma once

#include "worker/devicelist.h"

#include <QMetaType>

// A board that took the start report drops off the bus when its application starts: real ones
// take tens to hundreds of milliseconds, on a slow hub more. One still there after this long
// stayed in its bootloader.
constexpr int kLeavingGraceMs = 2000;

// How a DeviceService watches its device.
struct DeviceOptions
{
    // One device among several (by bus/address, or by port); by default the first 03EB:2067 one
    // by bus and address.
    BoardSelector target;
    // The safety-net poll; 0 turns it off (one-shot commands probe on request only).
    int pollPeriodMs = 1000;
    // Register for libusb's arrival and departure events where libusb can deliver them.
    bool hotplug = true;
    // libusb's own message level (libusb_log_level); 0 leaves libusb quiet.
    int libusbLogLevel = 0;
    // False: never open a device, only tell which wanted ones are attached (a bench's watcher,
    // which must keep its hands off boards that other services are flashing).
    bool probe = true;
};

enum class UploadKind
{
    Manual,
    Automatic
};
Q_DECLARE_METATYPE(UploadKind)
