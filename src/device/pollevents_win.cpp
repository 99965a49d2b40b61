// SPDX-License-Identifier: MIT
#include "device/pollevents.h"

// libusb hands out no file descriptors to poll here: presence comes from the timer, and the
// transfers are synchronous. Only the bit is needed, and <winsock2.h>, which has it, would
// have to come before the <windows.h> of libusb.h.
bool wantsReading(short events)
{
    constexpr short kPollIn = 0x0001;
    return (events & kPollIn) != 0;
}
