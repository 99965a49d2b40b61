// Auto Upload soak: many automatic upload cycles of the window against the virtual bootloader,
// the device leaving after each start report and coming back, as on a developer's desk. Each
// cycle writes a different file, so an upload of an earlier image shows up as wrong bytes.
//
// Poll ticks are made by calling the window's slotHotplug directly, as the tests do, instead of
// waiting for its one-second timer: a cycle then costs the upload and the probes, not three
// seconds of waiting. Run under umockdev-wrapper with QT_QPA_PLATFORM=offscreen (bench/soak.sh).
#include "devicerecord.h"
#include "hexfiles.h"
#include "virtualbootloader.h"
#include "windowaccess.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QThread>

#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace {

const QString kAuto = QStringLiteral("Auto flashing...");
const QString kStarting = QStringLiteral("Starting Application...");
const QString kFound = QStringLiteral("Found USB Device!");
const QString kGone = QStringLiteral("USB Device disconnected");

// Enough for any single step here; a step that takes longer has hung.
constexpr int kStepTimeoutMs = 10000;
// Between ticks that changed nothing, so libusb's hotplug monitor can see a replug.
constexpr int kTickPauseMs = 10;
constexpr int kMaxTicksPerPhase = 50;
// Give up after this many cycles in a row that never got an upload or a disconnect.
constexpr int kMaxStuckCycles = 3;
// How long libusb may take to take in a plug or an unplug of the virtual device.
constexpr int kHotplugWaitMs = 500;
// When libusb does not hear of removals, every probe of the absent device fails an open, and
// umockdev 0.17's preload leaks a socket pair per failed open (libusb tries twice) into a table
// of about 50 entries, then aborts the process: stop before that, with the figures.
constexpr int kMaxMissedRemovals = 20;

// Processes events (deferred deletes included, which a bare processEvents() outside an event
// loop leaves queued, so finished threads are really freed) until `done` holds.
template <typename Condition> bool waitUntil(Condition done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (done())
            return true;
        if (clock.hasExpired(timeoutMs))
            return false;
        QThread::usleep(200);
    }
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

int fdCount()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                   .size());
}

// Whether libusb's device list holds the bootloader. Listing also makes libusb take in the
// hotplug events waiting for it, for every context in the process, the window's included.
bool libusbListsDevice(libusb_context *ctx)
{
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    bool found = false;
    for (ssize_t i = 0; i < n && !found; ++i) {
        libusb_device_descriptor desc{};
        found = libusb_get_device_descriptor(list[i], &desc) == 0 &&
                desc.idVendor == VirtualBootloader::VendorId &&
                desc.idProduct == VirtualBootloader::ProductId;
    }
    if (n >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

long rssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Reads the console incrementally: splitting the whole text at every check would make the
// check itself grow with the run.
class ConsoleTail
{
public:
    explicit ConsoleTail(const Vantrel &window)
        : doc(window.findChild<QTextEdit *>(QStringLiteral("textEditConsole"))->document())
    {
        take();
    }
    // The lines appended since the last call.
    QStringList take()
    {
        QStringList fresh;
        for (; seen < doc->blockCount(); ++seen)
            fresh << doc->findBlockByNumber(seen).text();
        return fresh;
    }
    int lines() const { return doc->blockCount(); }

private:
    const QTextDocument *doc;
    int seen = 0;
};

enum Problem
{
    NoUpload,
    NoDisconnect,
    Lost,
    Duplicated,
    WrongBytes,
    OutOfOrder,
    FailedTransfer,
    Interleaved,
    OverlappingClaims,
    ConsoleLines,
    ProblemCount
};

const char *const kProblemNames[ProblemCount] = {
    "no upload within the ticks (time-out)",
    "no disconnect seen (time-out)",
    "lost reports",
    "duplicated reports",
    "wrong bytes (stale or corrupt image)",
    "reports out of order",
    "transfers the device failed",
    "interleaved reports (two handles)",
    "overlapping claims (max claims > 1)",
    "unexpected console lines",
};

struct Cycle
{
    unsigned problems = 0;
    QString detail;
    int ticks = 0;
    qint64 usec = 0;
    qint64 uploadUsec = 0;

    void add(Problem p, const QString &why)
    {
        problems |= 1u << p;
        if (!detail.isEmpty())
            detail += QStringLiteral("; ");
        detail += why;
    }
};

// Compares what the device received since the last clear with a correct upload of `image`.
void checkRecord(const VirtualBootloader &vdev, const QByteArray &image, Cycle &cycle)
{
    const QVector<QByteArray> want = expectedReports(image);
    const QVector<QByteArray> got = receivedData(vdev);
    if (got != want) {
        std::map<QByteArray, int> wantCount, gotCount;
        for (const QByteArray &r : want)
            ++wantCount[r];
        for (const QByteArray &r : got)
            ++gotCount[r];
        int lost = 0, duplicated = 0, foreign = 0;
        for (const auto &[report, n] : wantCount) {
            const auto it = gotCount.find(report);
            const int m = it == gotCount.end() ? 0 : it->second;
            lost += std::max(0, n - m);
            duplicated += std::max(0, m - n);
        }
        for (const auto &[report, n] : gotCount)
            if (!wantCount.count(report))
                foreign += n;
        if (lost)
            cycle.add(Lost, QStringLiteral("%1 of %2 reports missing").arg(lost).arg(want.size()));
        if (duplicated)
            cycle.add(Duplicated, QStringLiteral("%1 reports repeated").arg(duplicated));
        if (foreign)
            cycle.add(WrongBytes, QStringLiteral("%1 reports not of this image").arg(foreign));
        if (!lost && !duplicated && !foreign)
            cycle.add(OutOfOrder, QStringLiteral("right reports, wrong order"));
    }
    const int failed = got.size() - receivedData(vdev, true).size();
    if (failed)
        cycle.add(FailedTransfer, QStringLiteral("%1 transfers failed").arg(failed));
    if (vdev.reportsInterleaved())
        cycle.add(Interleaved, QStringLiteral("reports interleaved"));
    if (vdev.maxConcurrentClaims() > 1)
        cycle.add(OverlappingClaims,
                  QStringLiteral("%1 concurrent claims").arg(vdev.maxConcurrentClaims()));
}

// Each cycle writes exactly these lines once (besides the loader's own), and no error.
void checkConsole(const QStringList &lines, bool expectFound, Cycle &cycle)
{
    auto count = [&](const QString &line) { return int(lines.count(line)); };
    QStringList odd;
    if (count(kAuto) != 1)
        odd << QStringLiteral("%1x auto").arg(count(kAuto));
    if (count(kStarting) != 1)
        odd << QStringLiteral("%1x starting").arg(count(kStarting));
    if (count(kGone) != 1)
        odd << QStringLiteral("%1x disconnected").arg(count(kGone));
    if (count(kFound) != (expectFound ? 1 : 0))
        odd << QStringLiteral("%1x found").arg(count(kFound));
    for (const QString &line : lines)
        if (line.startsWith(QLatin1String("ERROR")) ||
            line.startsWith(QLatin1String("Could not")) ||
            line.startsWith(QLatin1String("An upload is already running")))
            odd << QLatin1Char('"') + line + QLatin1Char('"');
    if (!odd.isEmpty())
        cycle.add(ConsoleLines, odd.join(QStringLiteral(", ")));
}

template <typename T> T median(std::vector<T> v)
{
    if (v.empty())
        return T();
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void row(const char *name, const QString &value)
{
    std::printf("  %-52s %s\n", name, qPrintable(value));
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Soak of Auto Upload against the virtual bootloader (run under umockdev-wrapper)."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("cycles"),
                                 QStringLiteral("Upload cycles to run (default 200)."));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Base image size in bytes (default 8000)."),
                                        QStringLiteral("bytes"), QStringLiteral("8000"));
    const QCommandLineOption latencyOption(
        QStringLiteral("latency"), QStringLiteral("Device latency per transfer (default 1 ms)."),
        QStringLiteral("ms"), QStringLiteral("1"));
    parser.addOption(sizeOption);
    parser.addOption(latencyOption);
    parser.process(app);
    const int cycles = parser.positionalArguments().value(0, QStringLiteral("200")).toInt();
    const int baseSize = std::clamp(parser.value(sizeOption).toInt(), 0, 65535 - 300);
    const int latencyMs = std::max(0, parser.value(latencyOption).toInt());
    if (cycles <= 0) {
        std::fprintf(stderr, "cycles must be a positive number\n");
        return 2;
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("soak.hex"));
    // The size changes too, so a stale image size would show as well as stale bytes.
    auto imageFor = [&](int cycle) { return rampImage(baseSize + (cycle % 4) * 100, cycle); };
    auto writeHex = [&](const QByteArray &image) {
        QFile file(path);
        const QByteArray text = hexText(image);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(path));
    };

    // The libusb context the window makes must see the testbed, so the device comes first.
    auto vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    vdev->setLeaveAfterStartReport(true);
    vdev->setLatency(latencyMs);
    auto window = std::make_unique<Vantrel>();
    VantrelTestAccess::stopTimer(*window);
    ConsoleTail console(*window);
    // A context of our own, only to see when libusb has taken in a plug or unplug (made after
    // the device, ended before it, like the window's).
    libusb_context *watchCtx = nullptr;
    if (libusb_init(&watchCtx) != 0) {
        std::fprintf(stderr, "set-up failed: libusb_init\n");
        return 2;
    }
    std::unique_ptr<libusb_context, decltype(&libusb_exit)> watchOwner(watchCtx, &libusb_exit);
    libusb_context *const watch = watchCtx;

    int peakThreads = 0;
    auto tick = [&] {
        VantrelTestAccess::invoke(*window, "slotHotplug");
        peakThreads = std::max(peakThreads, threadCount());
        return waitUntil([&] { return !VantrelTestAccess::probeRunning(*window); }, kStepTimeoutMs);
    };
    // Ticks until `done`, pausing after ticks that did not get there; returns the ticks made,
    // or -1 when it never got there.
    auto tickUntil = [&](auto done) {
        for (int ticks = 1; ticks <= kMaxTicksPerPhase; ++ticks) {
            if (!tick())
                return -1;
            if (done())
                return ticks;
            pause(kTickPauseMs);
        }
        return -1;
    };

    // The user opens the file, the device is found, Auto Upload is armed.
    writeHex(imageFor(0));
    VantrelTestAccess::setHexPath(*window, path);
    if (window->loadHexFile(path) != 0 ||
        tickUntil([&] { return VantrelTestAccess::hasUsb(*window); }) < 0) {
        std::fprintf(stderr, "set-up failed: file not loaded or device not found\n");
        return 2;
    }
    VantrelTestAccess::invoke(*window, "on_pushButtonFreeRun_clicked");
    if (!VantrelTestAccess::autoUpload(*window)) {
        std::fprintf(stderr, "set-up failed: Auto Upload did not arm\n");
        return 2;
    }
    console.take();
    vdev->clearRecord();

    const int threadsAtStart = threadCount();
    const int fdsAtStart = fdCount();
    int missedRemovals = 0;
    int missedPlugs = 0;
    const long rssAtStart = rssKiB();
    long rssAtTen = -1;
    std::vector<Cycle> done;
    qint64 totalReports = 0;
    int stuck = 0;
    QElapsedTimer wall;
    wall.start();

    for (int i = 0; i < cycles; ++i) {
        Cycle cycle;
        QElapsedTimer clock;
        clock.start();
        const QByteArray image = imageFor(i);
        writeHex(image); // the developer rebuilt while the device ran its application

        // Upload: the first tick after the replug finds the device, the next one uploads.
        QStringList lines;
        const int uploadTicks = tickUntil([&] {
            lines += console.take();
            return lines.contains(kAuto);
        });
        if (uploadTicks < 0)
            cycle.add(NoUpload, QStringLiteral("no automatic upload started"));
        if (!waitUntil([&] { return !VantrelTestAccess::uploadRunning(*window); }, kStepTimeoutMs))
            cycle.add(NoUpload, QStringLiteral("upload did not end"));

        // Leave: the device jumps to its application; the next tick sees it gone.
        if (!vdev->waitFor([&] { return !vdev->isPlugged(); }, 2000)) {
            cycle.add(NoDisconnect, QStringLiteral("device stayed in its bootloader"));
            vdev->unplug(); // so the next cycle starts from a device that comes back
        }
        // With the real one-second timer libusb has long taken in the removal when the next
        // probe runs; ticking at once could probe through a device list that still has it.
        if (!waitUntil([&] { return !libusbListsDevice(watch); }, kHotplugWaitMs))
            ++missedRemovals;
        const int leaveTicks = tickUntil([&] {
            lines += console.take();
            return lines.contains(kGone);
        });
        if (leaveTicks < 0)
            cycle.add(NoDisconnect, QStringLiteral("no disconnect line"));
        lines += console.take();
        cycle.ticks = std::max(0, uploadTicks) + std::max(0, leaveTicks);

        checkRecord(*vdev, image, cycle);
        checkConsole(lines, i > 0, cycle);
        const QVector<VirtualBootloader::Event> reports = vdev->reports();
        totalReports += reports.size();
        if (!reports.isEmpty()) // first report sent to the last one answered, as the device saw it
            cycle.uploadUsec = reports.constLast().doneUsec - reports.constFirst().usec;
        vdev->clearRecord();
        waitUntil([&] { return VantrelTestAccess::liveThreads(*window) == 0; }, kStepTimeoutMs);

        vdev->plug();
        if (!waitUntil([&] { return libusbListsDevice(watch); }, kHotplugWaitMs))
            ++missedPlugs;
        cycle.usec = clock.nsecsElapsed() / 1000;
        const bool stuckNow = cycle.problems & ((1u << NoUpload) | (1u << NoDisconnect));
        stuck = stuckNow ? stuck + 1 : 0;
        done.push_back(cycle);
        if (i == 9)
            rssAtTen = rssKiB();
        if (stuck >= kMaxStuckCycles) {
            std::fprintf(stderr, "giving up after %d stuck cycles in a row\n", stuck);
            break;
        }
        if (missedRemovals >= kMaxMissedRemovals) {
            std::fprintf(stderr,
                         "stopping: libusb kept listing the device after it left in %d cycles "
                         "(the virtual device's unplug sends no remove uevent?); umockdev's "
                         "preload would soon abort on the sockets of the failed opens\n",
                         missedRemovals);
            break;
        }
    }
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

    // Threads of finished workers are gone shortly after their finished(); give them a moment.
    waitUntil([&] { return VantrelTestAccess::liveThreads(*window) == 0; }, kStepTimeoutMs);
    waitUntil([&] { return threadCount() <= threadsAtStart; }, 2000);
    const int threadsAtEnd = threadCount();
    const int fdsAtEnd = fdCount();
    const long rssAtEnd = rssKiB();
    const int consoleLines = console.lines();

    watchOwner.reset();
    window.reset(); // before the device: the window ends the libusb context
    const int threadsAfterClose = threadCount();
    vdev.reset();

    // The figures.
    int wrong = 0;
    int perProblem[ProblemCount] = {};
    std::vector<qint64> cycleUsec, uploadUsec;
    std::vector<int> ticks;
    for (const Cycle &c : done) {
        wrong += c.problems ? 1 : 0;
        for (int p = 0; p < ProblemCount; ++p)
            perProblem[p] += (c.problems >> p) & 1u;
        cycleUsec.push_back(c.usec);
        uploadUsec.push_back(c.uploadUsec);
        ticks.push_back(c.ticks);
    }
    auto ms = [](qint64 usec) { return QString::number(double(usec) / 1000.0, 'f', 1); };

    std::printf("Auto Upload soak: image %d..%d bytes, device latency %d ms, ticks driven "
                "directly (slotHotplug)\n",
                baseSize, baseSize + 300, latencyMs);
    row("cycles done", QStringLiteral("%1 of %2").arg(done.size()).arg(cycles));
    row("cycles wrong", QString::number(wrong));
    for (int p = 0; p < ProblemCount; ++p)
        row(qPrintable(QStringLiteral("  ") + QLatin1String(kProblemNames[p])),
            QString::number(perProblem[p]));
    row("total reports received", QString::number(totalReports));
    row("ticks per cycle (median / max)", QStringLiteral("%1 / %2")
                                              .arg(median(ticks))
                                              .arg(*std::max_element(ticks.begin(), ticks.end())));
    row("threads at start / end / peak",
        QStringLiteral("%1 / %2 / %3").arg(threadsAtStart).arg(threadsAtEnd).arg(peakThreads));
    row("threads after the window closed", QString::number(threadsAfterClose));
    row("open file descriptors at start / end",
        QStringLiteral("%1 / %2").arg(fdsAtStart).arg(fdsAtEnd));
    row("libusb still listing the device after it left",
        QStringLiteral("%1 cycles").arg(missedRemovals));
    row("libusb not listing the device after plug", QStringLiteral("%1 cycles").arg(missedPlugs));
    row("RSS KiB at start / cycle 10 / end",
        QStringLiteral("%1 / %2 / %3").arg(rssAtStart).arg(rssAtTen).arg(rssAtEnd));
    if (rssAtTen > 0)
        row("RSS growth cycle 10 -> end (KiB)", QString::number(rssAtEnd - rssAtTen));
    row("console lines at end", QString::number(consoleLines));
    row("cycle wall time ms (median / max)",
        QStringLiteral("%1 / %2").arg(ms(median(cycleUsec)),
                                      ms(*std::max_element(cycleUsec.begin(), cycleUsec.end()))));
    row("upload time ms, first to last report (median / max)",
        QStringLiteral("%1 / %2").arg(ms(median(uploadUsec)),
                                      ms(*std::max_element(uploadUsec.begin(), uploadUsec.end()))));
    row("total wall time s", QString::number(wallSeconds, 'f', 2));

    int shown = 0;
    for (std::size_t i = 0; i < done.size() && shown < 10; ++i) {
        if (done[i].problems) {
            std::printf("  cycle %zu: %s\n", i, qPrintable(done[i].detail));
            ++shown;
        }
    }
    if (wrong > shown)
        std::printf("  (%d more wrong cycles)\n", wrong - shown);

    const bool ok = wrong == 0 && int(done.size()) == cycles;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    // LeakSanitizer ends a leaking process without flushing stdio; the figures come first.
    std::fflush(stdout);
    return ok ? 0 : 1;
}
