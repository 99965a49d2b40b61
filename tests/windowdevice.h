#pragma once

// Shared fixture for window tests that run against the virtual bootloader: the device is made
// before the window (whose libusb context must see it) and outlives it.
#include "virtualbootloader.h"
#include "windowaccess.h"

#include <QPushButton>
#include <QTest>

#include <memory>

struct WindowOnDevice
{
    WindowOnDevice()
    {
        vdev = std::make_unique<VirtualBootloader>();
        vdev->addDevice();
        window = std::make_unique<Vantrel>();
        VantrelTestAccess::stopTimer(*window); // ticks are driven by the tests
    }
    ~WindowOnDevice()
    {
        window.reset();
        vdev.reset();
    }

    // One poll tick, as the timer would run it, returning once its probe has reported.
    bool tick()
    {
        VantrelTestAccess::invoke(*window, "slotHotplug");
        return QTest::qWaitFor([this] { return !VantrelTestAccess::probeRunning(*window); }, 5000);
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
