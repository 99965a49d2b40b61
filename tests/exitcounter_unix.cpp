// SPDX-License-Identifier: MIT
// libusb's own libusb_exit, behind the program's (exitcounter.cpp): the next one the dynamic
// linker knows.
#include "exitcounter.h"

#include <dlfcn.h>

exitcounter::Exit exitcounter::realExit()
{
    return reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "libusb_exit"));
}
