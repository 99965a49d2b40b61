// SPDX-License-Identifier: MIT
#pragma once

// The stand-in libusb-1.0.dll's one device model, for a test that plays the device in the same
// process (VirtualBootloader under Wine).
#include "bootloadermodel.h"

namespace vdev {
BootloaderModel &standinModel();
} // namespace vdev
