// SPDX-License-Identifier: MIT
// Shows the window in one state on the virtual bootloader, for screenshots (scripts/
// make-screenshot.sh): prints "READY" once the state is on screen and stays open until killed.
//   showcase none|busy|ready|loaded|uploading|armed|failed|uploaded|armed-sent|loaded-during|
//            no-board-then-one|start-refused [dark]
// armed-sent: Auto Upload armed with a board waiting, a second file opened and sent at once;
// loaded-during: a second file loaded while the first is being sent; no-board-then-one: Upload
// with no board, then a board arrives; start-refused: the board stalls the start report.
// The file is $HOME/firmware/blink.hex (made if missing; scripts/make-screenshot.sh points HOME
// at a folder of its own); "dark" shows the window in the Fusion
// style with a dark palette, as a dark desktop theme would.
#include "hexfiles.h"
#include "virtualbootloader.h"
#include "windowview.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QStyleFactory>

#include <cstdio>

namespace {
bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, 30000);
}
void darkPalette()
{
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette dark;
    const QColor window(53, 53, 53);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    dark.setColor(QPalette::ToolTipText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::BrightText, Qt::red);
    dark.setColor(QPalette::Link, QColor(42, 130, 218));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, QColor(35, 35, 35));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    QApplication::setPalette(dark);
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
    if (argc > 2 && QString::fromLocal8Bit(argv[2]) == QLatin1String("dark"))
        darkPalette();

    VirtualBootloader vdev;
    if (state != QLatin1String("none"))
        vdev.addDevice();
    if (state == QLatin1String("busy"))
        vdev.setInterfaceBusy(true);
    // Where a developer keeps it, so the console shows a path like the one a user sees.
    const QString folder = QDir::home().filePath(QStringLiteral("firmware"));
    const QString path = folder + QStringLiteral("/blink.hex");
    const QString second = folder + QStringLiteral("/blink-v2.hex");
    for (const QString &name : {path, second}) {
        QFile file(name);
        if (!file.exists()) { // a file of one's own is used as it is
            if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
                file.write(hexText(rampImage(name == path ? 20000 : 17730))) < 0)
                return 1;
            file.close();
        }
    }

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
        ok = ok && waitFor([&] { return boardShownReady(window); });

    const bool load = state != QLatin1String("none") && state != QLatin1String("busy") &&
                      state != QLatin1String("ready");
    if (ok && load)
        ok = window.loadHexFile(path) == 0;
    auto *progress = window.findChild<QProgressBar *>();
    if (ok && state == QLatin1String("armed-sent")) {
        clickButton(window, "pushButtonFreeRun"); // sends the first to the waiting board
        ok = waitFor([&] { return !uploadShown(window) && boardShownReady(window); });
        ok = ok && window.loadHexFile(second) == 0;
        ok = ok && waitFor([&] { return !uploadShown(window) && boardShownReady(window); });
    }
    if (ok && state == QLatin1String("loaded-during")) {
        vdev.setLatency(60);
        clickButton(window, "pushButtonProg");
        ok = waitFor([&] { return progress->value() >= 30; });
        ok = ok && window.loadHexFile(second) == 0;
    }
    if (ok && state == QLatin1String("no-board-then-one")) {
        vdev.unplug();
        ok = waitFor([&] { return noBoardShown(window); });
        clickButton(window, "pushButtonProg");
        ok =
            ok && waitFor([&] { return status().startsWith(QStringLiteral("No board attached")); });
        vdev.plug();
        ok = ok && waitFor([&] { return boardShownReady(window); });
    }
    if (ok && state == QLatin1String("start-refused")) {
        vdev.setFault(VirtualBootloader::StartReport, VirtualBootloader::Fault::Stall);
        clickButton(window, "pushButtonProg");
        ok = waitFor([&] { return !uploadShown(window); });
    }
    if (ok && state == QLatin1String("armed")) {
        vdev.unplug();
        ok = waitFor([&] { return noBoardShown(window); });
        clickButton(window, "pushButtonFreeRun");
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
        clickButton(window, "pushButtonProg");
        if (state == QLatin1String("uploading"))
            ok = waitFor([&] { return progress->value() >= 40; });
        else
            ok = waitFor([&] { return !uploadShown(window); });
        if (state == QLatin1String("uploaded"))
            ok = ok && waitFor([&] { return noBoardShown(window); });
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
