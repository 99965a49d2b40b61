// SPDX-License-Identifier: MIT
#include "exitcounter.h"

#include <dlfcn.h>
#include <libusb.h>

namespace {
int count = 0;
}

extern "C" void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    ++count;
    using Exit = void(LIBUSB_CALL *)(libusb_context *);
    static const auto real = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "libusb_exit"));
    real(ctx);
}

namespace exitcounter {
int calls()
{
    return count;
}
void reset()
{
    count = 0;
}
} // namespace exitcounter
