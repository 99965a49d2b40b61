// SPDX-License-Identifier: MIT
// Auto Upload latency: from the device entering its bootloader (plugged, as the virtual device
// records it) to its first data report, over repeated cycles, with the window watching as in use:
// once with libusb's arrival events and the one-second poll, once with the poll alone. The device
// leaves after each start report, as a real one jumps to its application; it comes back after a
// random pause, so the plug falls anywhere in the timer's period. Run under umockdev-wrapper with
// QT_QPA_PLATFORM=offscreen.
#include "benchloop.h"
#include "benchtable.h"
#include "hexfiles.h"
#include "virtualbootloader.h"
#include "windowview.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using bench::pause;
using bench::waitUntil;

constexpr int kPollPeriodMs = 1000; // the window's
constexpr double kGoalMs = kPollPeriodMs + 50;
constexpr int kImageSize = 8000;

// Runs the event loop (so the window's timer fires as in use) until `done` holds.
qint64 firstUsec(const QVector<VirtualBootloader::Event> &events,
                 VirtualBootloader::Event::Type type)
{
    for (const VirtualBootloader::Event &e : events)
        if (e.type == type)
            return e.usec;
    return -1;
}

struct Latency
{
    std::vector<double> toReport, toProbe;
    int failed = 0;
};

// Cycles of leave and plug with the window watching the device as `options` say.
Latency measure(const DeviceOptions &options, const QString &path, int cycles)
{
    Latency result;
    auto vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    vdev->setLeaveAfterStartReport(true);
    auto window = std::make_unique<Vantrel>(options);
    if (window->loadHexFile(path) != 0 ||
        !waitUntil([&] { return boardShownReady(*window); }, 5000)) {
        std::fprintf(stderr, "set-up failed: file not loaded or device not found\n");
        std::exit(2);
    }
    clickButton(*window, "pushButtonFreeRun");

    std::mt19937 random(7); // the same pauses every run
    std::uniform_int_distribution<int> pauseMs(0, kPollPeriodMs - 1);
    for (int i = 0; i < cycles; ++i) {
        // The upload of the previous plug (the first time: of the device present at arming) ends
        // with the device leaving; the window must have seen it gone before it comes back.
        const bool left = waitUntil([&] { return !vdev->isPlugged(); }, 10000) &&
                          waitUntil([&] { return noBoardShown(*window); }, 5000) &&
                          waitUntil([&] { return !uploadShown(*window); }, 5000);
        if (!left) {
            std::fprintf(stderr, "cycle %d: the device did not leave or was not seen gone\n", i);
            std::exit(1);
        }
        pause(pauseMs(random));
        vdev->clearRecord();
        vdev->plug();
        if (!waitUntil([&] { return !vdev->reports().isEmpty(); }, 5000)) {
            ++result.failed;
            std::fprintf(stderr, "cycle %d: no report within 5 s of the plug\n", i);
            continue;
        }
        const QVector<VirtualBootloader::Event> events = vdev->events();
        const qint64 plugged = firstUsec(events, VirtualBootloader::Event::Type::Plugged);
        const qint64 opened = firstUsec(events, VirtualBootloader::Event::Type::Opened);
        const qint64 report = vdev->reports().constFirst().usec;
        result.toReport.push_back(double(report - plugged) / 1000.0);
        result.toProbe.push_back(double(opened - plugged) / 1000.0);
        std::printf("cycle %2d: plugged -> first probe open %7.1f ms -> first data report %7.1f "
                    "ms\n",
                    i + 1, result.toProbe.back(), result.toReport.back());
    }
    waitUntil([&] { return !vdev->isPlugged(); }, 10000);
    waitUntil([&] { return !uploadShown(*window); }, 5000);
    window.reset(); // ends the libusb context before the device goes
    vdev.reset();
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("auto.hex"));
    {
        QFile file(path);
        const QByteArray text = hexText(rampImage(kImageSize));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            return 2;
    }

    struct Mode
    {
        const char *row;
        bool hotplug;
        double goalMedianMs, goalWorstMs;
        const char *goal;
    };
    const Mode modes[] = {
        {"5a Auto Upload with arrival events: device plugged → first data report", true, 20, 100,
         "median ≤ 20 ms, worst ≤ 100 ms"},
        {"5b Auto Upload on the poll alone (no events): device plugged → first data report", false,
         kGoalMs, kGoalMs, "worst ≤ 1050 ms"},
    };
    int failed = 0;
    for (const Mode &mode : modes) {
        DeviceOptions options;
        options.hotplug = mode.hotplug;
        std::printf("--- %s\n", mode.row);
        const Latency result = measure(options, path, cycles);
        failed += result.failed;
        const double med = bench::median(result.toReport);
        const double worst = bench::maximum(result.toReport);
        std::printf("Auto Upload latency over %zu cycles: median %.1f ms, worst %.1f ms; plug -> "
                    "first probe: median %.1f ms, worst %.1f ms\n",
                    result.toReport.size(), med, worst, bench::median(result.toProbe),
                    bench::maximum(result.toProbe));
        bench::tableRow(std::string(mode.row) + " (" + std::to_string(result.toReport.size()) +
                            " cycles, median / worst)",
                        bench::fixed(med, 1) + " / " + bench::fixed(worst, 1) + " ms",
                        "poll period 1000 ms", bench::fixed(worst / kPollPeriodMs, 3) + "× period",
                        mode.goal,
                        bench::verdict(med <= mode.goalMedianMs && worst <= mode.goalWorstMs &&
                                       result.failed == 0));
    }
    return failed == 0 ? 0 : 1;
}
