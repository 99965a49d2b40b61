// SPDX-License-Identifier: MIT
#pragma once

// Shared fixture for window tests that run against the virtual bootloader: the device is made
// before the window (whose libusb context must see it) and outlives it.
#include "virtualbootloader.h"
#include "windowview.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

struct WindowOnDevice
{
    WindowOnDevice()
    {
        vdev = std::make_unique<VirtualBootloader>();
        vdev->addDevice();
        window = std::make_unique<Vantrel>();
        if (!waitForStartup(*window))
            qFatal("the window did not finish its start-up");
    }
    ~WindowOnDevice()
    {
        window.reset();
        vdev.reset();
    }

    // One probe, as a poll tick would run it, returning once it has reported and the window
    // has acted on the report. The window's device core is its child.
    bool tick()
    {
        DeviceService *device = window->findChild<DeviceService *>();
        QSignalSpy reported(device, &DeviceService::probed);
        device->probeNow();
        return reported.wait(5000);
    }
    // Until the status bar no longer says an upload runs.
    bool waitForUploadEnd(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return !uploadShown(*window); }, timeoutMs);
    }
    QPushButton *button(const char *name) const { return windowButton(*window, name); }
    void click(const char *name) const { clickButton(*window, name); }
    QStringList lines() const { return consoleLines(*window); }

    std::unique_ptr<VirtualBootloader> vdev;
    std::unique_ptr<Vantrel> window;
};
