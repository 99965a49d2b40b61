// SPDX-License-Identifier: MIT
#pragma once

// Counts the program's calls of libusb_exit, by defining libusb_exit in the test program
// itself; each call still reaches libusb. Link exitcounter.cpp into the test to use it.
namespace exitcounter {
int calls();
void reset();
} // namespace exitcounter
