// SPDX-License-Identifier: MIT
#pragma once

// Counts the program's calls of libusb_exit, by defining libusb_exit in the test program
// itself; each call still reaches libusb. Link exitcounter.cpp and the platform's
// exitcounter_unix.cpp or exitcounter_win.cpp into the test to use it.
#include <libusb.h>

namespace exitcounter {
int calls();
void reset();

using Exit = void(LIBUSB_CALL *)(libusb_context *);
// libusb's own.
Exit realExit();
} // namespace exitcounter
