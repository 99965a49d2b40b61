// SPDX-License-Identifier: MIT
#pragma once

#include <libusb.h>

// Owners for the libusb resources of one device operation. Declare the claim after the
// handle it belongs to, so the interface is released before the device is closed.

class DeviceHandle
{
public:
    DeviceHandle() = default;
    explicit DeviceHandle(libusb_device_handle *handle) : h(handle) {}
    ~DeviceHandle() { reset(); }
    DeviceHandle(DeviceHandle &&other) noexcept : h(other.h) { other.h = nullptr; }
    DeviceHandle &operator=(DeviceHandle &&other) noexcept;
    DeviceHandle(const DeviceHandle &) = delete;
    DeviceHandle &operator=(const DeviceHandle &) = delete;

    libusb_device_handle *get() const { return h; }
    explicit operator bool() const { return h != nullptr; }
    void reset();

private:
    libusb_device_handle *h = nullptr;
};

class InterfaceClaim
{
public:
    InterfaceClaim() = default;
    // Claims `interfaceNumber`; check claimed() and error() for the outcome.
    InterfaceClaim(libusb_device_handle *handle, int interfaceNumber);
    ~InterfaceClaim() { reset(); }
    InterfaceClaim(InterfaceClaim &&other) noexcept;
    InterfaceClaim &operator=(InterfaceClaim &&other) noexcept;
    InterfaceClaim(const InterfaceClaim &) = delete;
    InterfaceClaim &operator=(const InterfaceClaim &) = delete;

    bool claimed() const { return h != nullptr; }
    int error() const { return err; }
    void reset();

private:
    libusb_device_handle *h = nullptr;
    int iface = 0;
    int err = 0;
};
