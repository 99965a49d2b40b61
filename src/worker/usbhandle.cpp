// SPDX-License-Identifier: MIT
#include "worker/usbhandle.h"

#include <utility>

// Moves and releases the two libusb owners; a null h means nothing is owned, so reset() may run
// twice and a moved-from object releases nothing.
DeviceHandle &DeviceHandle::operator=(DeviceHandle &&other) noexcept
{
    if (this != &other) {
        reset();
        h = std::exchange(other.h, nullptr);
    }
    return *this;
}

void DeviceHandle::reset()
{
    if (h)
        libusb_close(std::exchange(h, nullptr));
}

InterfaceClaim::InterfaceClaim(libusb_device_handle *handle, int interfaceNumber)
    : iface(interfaceNumber)
{
    err = libusb_claim_interface(handle, interfaceNumber);
    // On failure h stays null, so reset() releases nothing, while err keeps libusb's code.
    if (err >= 0)
        h = handle;
}

InterfaceClaim::InterfaceClaim(InterfaceClaim &&other) noexcept
    : h(std::exchange(other.h, nullptr)), iface(other.iface), err(other.err)
{
}

InterfaceClaim &InterfaceClaim::operator=(InterfaceClaim &&other) noexcept
{
    if (this != &other) {
        // Must come before iface is overwritten, since the release needs the old number.
        reset();
        h = std::exchange(other.h, nullptr);
        iface = other.iface;
        err = other.err;
    }
    return *this;
}

// The device handle is only borrowed, so it must still be open here.
void InterfaceClaim::reset()
{
    if (h)
        libusb_release_interface(std::exchange(h, nullptr), iface);
}
