// SPDX-License-Identifier: MIT
// libusb's own libusb_exit, behind the program's (exitcounter.cpp), which won over the DLL's
// import at link time: the DLL's export.
#include "exitcounter.h"

#include <windows.h>

exitcounter::Exit exitcounter::realExit()
{
    return reinterpret_cast<Exit>(reinterpret_cast<void *>(
        GetProcAddress(GetModuleHandleW(L"libusb-1.0.dll"), "libusb_exit")));
}
