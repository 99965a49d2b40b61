// SPDX-License-Identifier: MIT
#include "exitcounter.h"

namespace {
int count = 0;
}

extern "C" void LIBUSB_CALL libusb_exit(libusb_context *ctx)
{
    ++count;
    // Looked up on the first call and kept, so later calls go straight to libusb's own function.
    static const exitcounter::Exit real = exitcounter::realExit();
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
