// SPDX-License-Identifier: MIT
#pragma once

// Shared fixture for window tests that run against the virtual bootloader: the device is made
// before the window (whose libusb context must see it) and outlives it.
#include "virtualbootloader.h"
#include "windowaccess.h"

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
    // has acted on the report.
    bool tick()
    {
        DeviceService &device = VantrelTestAccess::device(*window);
        QSignalSpy reported(&device, &DeviceService::probed);
        device.probeNow();
        return reported.wait(5000);
    }
    bool waitForUploadEnd(int timeoutMs = 10000)
    {
        return QTest::qWaitFor([this] { return !VantrelTestAccess::uploadRunning(*window); },
                               timeoutMs);
    }
    QPushButton *button(const char *name) const
    {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }
    QStringList lines() const { return consoleLines(*window); }

    std::unique_ptr<VirtualBootloader> vdev;
    std::unique_ptr<Vantrel> window;
};
