#pragma once

#include <libusb.h>

namespace cli {

// The libusb context of one command. Declare it before anything that runs workers on it, so
// every worker thread has ended before the context does.
class UsbContext
{
public:
    UsbContext() : error(libusb_init(&ctx))
    {
        if (error != LIBUSB_SUCCESS)
            ctx = nullptr;
    }
    ~UsbContext()
    {
        if (ctx)
            libusb_exit(ctx);
    }
    UsbContext(const UsbContext &) = delete;
    UsbContext &operator=(const UsbContext &) = delete;

    libusb_context *get() const { return ctx; }
    // LIBUSB_SUCCESS, or why libusb could not start.
    int initError() const { return error; }

private:
    libusb_context *ctx = nullptr;
    int error;
};

} // namespace cli
