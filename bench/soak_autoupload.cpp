// SPDX-License-Identifier: MIT
// Auto Upload soak: many automatic upload cycles of the window against the virtual bootloader,
// the device leaving after each start report and coming back, as on a developer's desk. Each
// cycle writes a different file, so an upload of an earlier image shows up as wrong bytes.
//
// The window watches the device as in use (libusb's arrival and departure events, with the poll
// as safety net); the soak only plugs the device and waits, in an event loop like the window's
// own, for what the window does. Run under umockdev-wrapper with QT_QPA_PLATFORM=offscreen
// (bench/soak.sh).
#include "devicerecord.h"
#include "hexfiles.h"
#include "virtualbootloader.h"
#include "windowview.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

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
const QString kUploaded = QStringLiteral("Uploaded ");
const QString kOpening = QStringLiteral("Opening filestream: ");
const QString kStill = QStringLiteral("still in its bootloader");

// Generous for any one step, so a loaded machine or the sanitizers do not fail a cycle; a step
// that takes this long has hung.
constexpr int kStepTimeoutMs = 30000;
// Conditions are checked on every signal of the window's device core and console, and this
// often besides, which also samples the thread count: a thread made per operation lives for
// the tens of milliseconds an upload takes, and shows.
constexpr int kCheckMs = 5;
// Give up after this many cycles in a row that never got an upload or a disconnect.
constexpr int kMaxStuckCycles = 3;
// After the last cycle, one poll period and a margin: a late upload or notice shows in it.
constexpr int kSettleMs = 1500;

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

// Reads the console incrementally, from the last block read: the console drops its oldest lines
// in a long session, so block numbers shift, and splitting the whole text at every check would
// make the check itself grow with the run. Make it once the console has its start-up lines.
class ConsoleTail
{
public:
    explicit ConsoleTail(const QTextDocument *doc) : doc(doc) { take(); }
    // The lines appended since the last call.
    QStringList take()
    {
        QStringList fresh;
        QTextBlock block = last.isValid() ? last.next() : doc->firstBlock();
        for (; block.isValid(); block = block.next()) {
            fresh << block.text();
            last = block;
        }
        total += fresh.size();
        return fresh;
    }
    qint64 lines() const { return total; }

private:
    const QTextDocument *doc;
    QTextBlock last;
    qint64 total = 0;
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
    "no automatic upload (time-out)",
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
    qint64 usec = 0;
    qint64 plugToReportUsec = -1;
    qint64 uploadUsec = 0;
    qint64 leaveToGoneUsec = -1;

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
    if (vdev.maxConcurrentClaims() > 1 || vdev.claimsOverlapped())
        cycle.add(OverlappingClaims,
                  QStringLiteral("%1 concurrent claims").arg(vdev.maxConcurrentClaims()));
}

// The lines of one cycle: each of these once, in this order, the loaded size and the summary
// naming this image's size, and no error, warning or notice.
void checkConsole(const QStringList &lines, const QString &path, int imageSize, Cycle &cycle)
{
    auto count = [&](const QString &line) { return int(lines.count(line)); };
    QStringList odd;
    const QString opening = kOpening + path;
    for (const QString &line : {kFound, kAuto, opening, kStarting, kGone})
        if (count(line) != 1)
            odd << QStringLiteral("%1x \"%2\"").arg(count(line)).arg(line);
    const QString summary = QStringLiteral("Uploaded %1 bytes in %2 blocks ")
                                .arg(imageSize)
                                .arg((imageSize + 255) / 256);
    int summaries = 0;
    const QString imageLine = QStringLiteral("Firmware image is: %1 bytes ").arg(imageSize);
    int imageLines = 0;
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String("Firmware image is: "))) {
            ++imageLines;
            if (!line.startsWith(imageLine))
                odd << QLatin1Char('"') + line + QLatin1Char('"');
        }
        if (line.startsWith(kUploaded)) {
            ++summaries;
            if (!line.startsWith(summary))
                odd << QLatin1Char('"') + line + QLatin1Char('"');
        }
        if (line.startsWith(QLatin1String("ERROR")) || line.startsWith(QLatin1String("WARNING")) ||
            line.contains(QLatin1String("Could not")) || line.contains(kStill) ||
            line.contains(QLatin1String("not ready")) ||
            line.startsWith(QLatin1String("An upload is already running")))
            odd << QLatin1Char('"') + line + QLatin1Char('"');
    }
    if (summaries != 1)
        odd << QStringLiteral("%1x upload summary").arg(summaries);
    if (imageLines != 1)
        odd << QStringLiteral("%1x image size").arg(imageLines);
    const QStringList order = {kFound, kAuto, opening, kStarting, kGone};
    int at = -1;
    for (const QString &line : order) {
        const int next = int(lines.indexOf(line));
        if (next >= 0 && next < at)
            odd << QStringLiteral("\"%1\" out of order").arg(line);
        at = std::max(at, next);
    }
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

template <typename T> T maximum(const std::vector<T> &v)
{
    return v.empty() ? T() : *std::max_element(v.begin(), v.end());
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
    const int baseSize = std::clamp(parser.value(sizeOption).toInt(), 1, 65535 - 300);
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

    // The libusb context the window makes must see the testbed, so the device comes first. It
    // starts unplugged: every cycle, the first one included, begins with an arrival.
    auto vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    vdev->unplug();
    vdev->setLeaveAfterStartReport(true);
    vdev->setLatency(latencyMs);
    auto window = std::make_unique<Vantrel>(); // the window's own watching: events and poll
    DeviceService &device = *window->findChild<DeviceService *>();

    // Waits in an event loop, as the window runs, until `done` holds; checked whenever the
    // device core or the console says something, and every kCheckMs.
    int peakThreads = threadCount();
    // The console exists only once the window has started (after its first frame).
    const QTextDocument *consoleDoc = nullptr;
    auto findConsole = [&] {
        if (!consoleDoc)
            if (auto *edit = window->findChild<QTextEdit *>(QStringLiteral("textEditConsole")))
                consoleDoc = edit->document();
        return consoleDoc;
    };
    auto waitUntil = [&](auto done, int timeoutMs) {
        if (done())
            return true;
        QEventLoop loop;
        auto check = [&] {
            peakThreads = std::max(peakThreads, threadCount());
            if (done())
                loop.quit();
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, check);
        poll.start(kCheckMs);
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        QObject::connect(&device, &DeviceService::probed, &loop, check);
        QObject::connect(&device, &DeviceService::uploadFinished, &loop, check);
        if (consoleDoc)
            QObject::connect(consoleDoc, &QTextDocument::contentsChanged, &loop, check);
        loop.exec();
        return done();
    };

    // When the window heard that the upload ended and that the device had gone.
    QElapsedTimer runClock;
    runClock.start();
    qint64 uploadEndedUsec = -1, goneUsec = -1;
    int uploadsEnded = 0;
    QObject::connect(&device, &DeviceService::uploadFinished, [&] {
        ++uploadsEnded;
        uploadEndedUsec = runClock.nsecsElapsed() / 1000;
    });
    QObject::connect(&device, &DeviceService::probed, [&](const Presence &presence) {
        if (!presence.ready())
            goneUsec = runClock.nsecsElapsed() / 1000;
    });

    // Start-up: the window writes its first lines and starts watching after its first frame. A
    // probe asked for now is queued behind that start on the device thread, so its answer means
    // the watch is on.
    if (!waitUntil(
            [&] {
                return findConsole() &&
                       consoleDoc->toPlainText().contains(QLatin1String("libusb started"));
            },
            kStepTimeoutMs)) {
        std::fprintf(stderr, "set-up failed: the window did not start\n");
        return 2;
    }
    {
        bool probed = false;
        const QMetaObject::Connection c =
            QObject::connect(&device, &DeviceService::probed, [&] { probed = true; });
        device.probeNow();
        const bool started = waitUntil([&] { return probed; }, kStepTimeoutMs);
        QObject::disconnect(c);
        if (!started) {
            std::fprintf(stderr, "set-up failed: the device core did not answer\n");
            return 2;
        }
    }
    ConsoleTail console(consoleDoc);

    // The user opens the file and arms Auto Upload; the device is not attached yet.
    writeHex(imageFor(0));
    if (window->loadHexFile(path) != 0) {
        std::fprintf(stderr, "set-up failed: file not loaded\n");
        return 2;
    }
    clickButton(*window, "pushButtonFreeRun");
    if (!armedShown(*window)) {
        std::fprintf(stderr, "set-up failed: Auto Upload did not arm\n");
        return 2;
    }
    console.take();
    vdev->clearRecord();

    const int threadsAtStart = threadCount();
    peakThreads = threadsAtStart;
    const int fdsAtStart = fdCount();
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
        const int endedBefore = uploadsEnded;
        goneUsec = -1;

        // Plug: the window hears of the arrival, finds the device ready and uploads at once.
        vdev->plug();
        QStringList lines;
        if (!waitUntil(
                [&] {
                    lines += console.take();
                    return lines.contains(kAuto) && uploadsEnded > endedBefore;
                },
                kStepTimeoutMs))
            cycle.add(NoUpload, lines.contains(kAuto) ? QStringLiteral("upload did not end")
                                                      : QStringLiteral("no automatic upload"));

        // Leave: the device jumps to its application; the window hears of the departure.
        if (!vdev->waitFor([&] { return !vdev->isPlugged(); }, kStepTimeoutMs)) {
            cycle.add(NoDisconnect, QStringLiteral("device stayed in its bootloader"));
            vdev->unplug(); // so the next cycle starts from a device that comes back
        }
        if (!waitUntil(
                [&] {
                    lines += console.take();
                    return lines.contains(kGone);
                },
                kStepTimeoutMs))
            cycle.add(NoDisconnect, QStringLiteral("no disconnect line"));
        lines += console.take();
        if (goneUsec >= 0 && uploadsEnded > endedBefore)
            cycle.leaveToGoneUsec = goneUsec - uploadEndedUsec;

        checkRecord(*vdev, image, cycle);
        checkConsole(lines, path, image.size(), cycle);
        const QVector<VirtualBootloader::Event> reports = vdev->reports();
        const QVector<VirtualBootloader::Event> plugs =
            vdev->events(VirtualBootloader::Event::Type::Plugged);
        totalReports += reports.size();
        if (!reports.isEmpty()) {
            // As the device saw it: plugged to the first report, first report to the last answer.
            if (!plugs.isEmpty())
                cycle.plugToReportUsec = reports.constFirst().usec - plugs.constFirst().usec;
            cycle.uploadUsec = reports.constLast().doneUsec - reports.constFirst().usec;
        }
        // The device is unplugged: nothing reaches it between this check and the next plug.
        vdev->clearRecord();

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
    }
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;

    // With the device gone, nothing more may come: no upload, no notice, no report, while the
    // poll ticks at least once.
    waitUntil([] { return false; }, kSettleMs);
    QStringList late = console.take();
    late.removeAll(QString());
    const int lateReports = vdev->reports().size();

    const int threadsAtEnd = threadCount();
    const int fdsAtEnd = fdCount();
    const long rssAtEnd = rssKiB();
    const qint64 consoleLines = console.lines();

    window.reset(); // before the device: the window ends the libusb context
    const int threadsAfterClose = threadCount();
    vdev.reset();

    // The figures.
    int wrong = 0;
    int perProblem[ProblemCount] = {};
    std::vector<qint64> cycleUsec, uploadUsec, plugToReport, leaveToGone;
    for (const Cycle &c : done) {
        wrong += c.problems ? 1 : 0;
        for (int p = 0; p < ProblemCount; ++p)
            perProblem[p] += (c.problems >> p) & 1u;
        cycleUsec.push_back(c.usec);
        uploadUsec.push_back(c.uploadUsec);
        if (c.plugToReportUsec >= 0)
            plugToReport.push_back(c.plugToReportUsec);
        if (c.leaveToGoneUsec >= 0)
            leaveToGone.push_back(c.leaveToGoneUsec);
    }
    auto ms = [](qint64 usec) { return QString::number(double(usec) / 1000.0, 'f', 1); };
    auto medianMax = [&](const std::vector<qint64> &v) {
        return QStringLiteral("%1 / %2").arg(ms(median(v)), ms(maximum(v)));
    };

    std::printf("Auto Upload soak: image %d..%d bytes, device latency %d ms, the window's own "
                "watching (arrival events and poll)\n",
                baseSize, baseSize + 300, latencyMs);
    row("cycles done", QStringLiteral("%1 of %2").arg(done.size()).arg(cycles));
    row("cycles wrong", QString::number(wrong));
    for (int p = 0; p < ProblemCount; ++p)
        row(qPrintable(QStringLiteral("  ") + QLatin1String(kProblemNames[p])),
            QString::number(perProblem[p]));
    row("lines or reports after the last cycle",
        QStringLiteral("%1 / %2").arg(late.size()).arg(lateReports));
    row("total reports received", QString::number(totalReports));
    row("plug -> first data report ms (median / max)", medianMax(plugToReport));
    row("upload end -> device seen gone ms (median / max)", medianMax(leaveToGone));
    row("threads at start / end / peak",
        QStringLiteral("%1 / %2 / %3").arg(threadsAtStart).arg(threadsAtEnd).arg(peakThreads));
    row("threads after the window closed", QString::number(threadsAfterClose));
    row("open file descriptors at start / end",
        QStringLiteral("%1 / %2").arg(fdsAtStart).arg(fdsAtEnd));
    row("RSS KiB at start / cycle 10 / end",
        QStringLiteral("%1 / %2 / %3").arg(rssAtStart).arg(rssAtTen).arg(rssAtEnd));
    if (rssAtTen > 0)
        row("RSS growth cycle 10 -> end (KiB)", QString::number(rssAtEnd - rssAtTen));
    row("console lines written", QString::number(consoleLines));
    row("cycle wall time ms (median / max)", medianMax(cycleUsec));
    row("upload time ms, first to last report (median / max)", medianMax(uploadUsec));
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
    for (const QString &line : late)
        std::printf("  after the last cycle: \"%s\"\n", qPrintable(line));

    // A thread made per operation would show in the peak; one that stays, at the end.
    const bool threadsSteady = peakThreads == threadsAtStart && threadsAtEnd == threadsAtStart;
    const bool ok = wrong == 0 && int(done.size()) == cycles && late.isEmpty() &&
                    lateReports == 0 && threadsSteady && fdsAtEnd == fdsAtStart;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    // LeakSanitizer ends a leaking process without flushing stdio; the figures come first.
    std::fflush(stdout);
    return ok ? 0 : 1;
}
