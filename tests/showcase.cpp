// SPDX-License-Identifier: MIT
// Shows the window in one state on the virtual bootloader, for screenshots (scripts/
// make-screenshot.sh): prints "READY" once the state is on screen and stays open until killed.
//   showcase none|busy|ready|loaded|uploading|armed|failed|uploaded
#include "hexfiles.h"
#include "virtualbootloader.h"
#include "windowaccess.h"

#include <QApplication>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>

#include <cstdio>

namespace {
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 30000);
}
} // namespace

int main(int argc, char *argv[])
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0) // Qt 6 always scales
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
#endif
    QApplication app(argc, argv);
    const QString state = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("uploaded");

    VirtualBootloader vdev;
    if (state != QLatin1String("none"))
        vdev.addDevice();
    if (state == QLatin1String("busy"))
        vdev.setInterfaceBusy(true);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blink.hex"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(hexText(rampImage(20000))) < 0)
        return 1;
    file.close();

    Vantrel window;
    window.move(0, 0);
    window.show();
    bool ok = waitForStartup(window);
    const auto status = [&] { return statusText(window); };
    if (state == QLatin1String("none"))
        ok = ok && waitFor([&] { return status().startsWith(QStringLiteral("No device")); });
    else if (state == QLatin1String("busy"))
        ok = ok && waitFor([&] { return status().startsWith(QStringLiteral("Not usable")); });
    else
        ok = ok && waitFor([&] { return VantrelTestAccess::hasUsb(window); });

    const bool load = state != QLatin1String("none") && state != QLatin1String("busy") &&
                      state != QLatin1String("ready");
    if (ok && load)
        ok = window.loadHexFile(path) == 0;
    if (ok && state == QLatin1String("armed")) {
        vdev.unplug();
        ok = waitFor([&] { return !VantrelTestAccess::hasUsb(window); });
        VantrelTestAccess::invoke(window, "on_pushButtonFreeRun_clicked");
    }
    const bool upload = state == QLatin1String("uploading") || state == QLatin1String("failed") ||
                        state == QLatin1String("uploaded");
    if (ok && upload) {
        if (state == QLatin1String("uploading"))
            vdev.setLatency(60);
        if (state == QLatin1String("failed"))
            vdev.setFault(3, VirtualBootloader::Fault::Stall);
        if (state == QLatin1String("uploaded"))
            vdev.setLeaveAfterStartReport(true);
        VantrelTestAccess::invoke(window, "on_pushButtonProg_clicked");
        auto *progress = window.findChild<QProgressBar *>();
        if (state == QLatin1String("uploading"))
            ok = waitFor([&] { return progress->value() >= 40; });
        else
            ok = waitFor([&] { return !VantrelTestAccess::uploadRunning(window); });
        if (state == QLatin1String("uploaded"))
            ok = ok && waitFor([&] { return !VantrelTestAccess::hasUsb(window); });
    }
    if (!ok) {
        std::fprintf(stderr, "showcase: state %s not reached\n", qPrintable(state));
        return 1;
    }
    QTest::qWait(300); // a fixed pause only so that the last repaint has reached the screen
    std::puts("READY");
    std::fflush(stdout);
    return app.exec();
}
