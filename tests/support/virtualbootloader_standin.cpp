// SPDX-License-Identifier: MIT
// The device model played by the stand-in libusb-1.0.dll (tests/standin) that the test links
// instead of libusb under Wine. The test and the programs it drives in its own process share the
// DLL's one model; the DLL's own thread runs its timers, so nothing here needs a thread.
#include "virtualbootloader.h"

#include "standin.h"

struct VirtualBootloader::Impl
{
    vdev::BootloaderModel &model = vdev::standinModel();
};

VirtualBootloader::VirtualBootloader() : d(std::make_unique<Impl>())
{
    d->model.reset();
}

VirtualBootloader::~VirtualBootloader()
{
    d->model.reset();
}

vdev::BootloaderModel &VirtualBootloader::model() const
{
    return d->model;
}

void VirtualBootloader::plug(int device)
{
    d->model.plug(device);
}

void VirtualBootloader::unplug(int device)
{
    d->model.unplug(device);
}

void VirtualBootloader::unplugDuring(const std::function<void()> &hostStep, int device)
{
    std::lock_guard<std::recursive_mutex> lock(d->model.mutex);
    hostStep();
    d->model.unplug(device);
}

int VirtualBootloader::reenumerate(int device, int newDevnum)
{
    return d->model.reenumerate(device, newDevnum);
}
