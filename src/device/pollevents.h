// SPDX-License-Identifier: MIT
#pragma once

// poll()'s event bits as libusb hands them over with a file descriptor: pollevents.cpp on
// Unix, pollevents_win.cpp on Windows, chosen by CMake.

// Whether `events` asks to wait for the descriptor to become readable (POLLIN).
bool wantsReading(short events);
