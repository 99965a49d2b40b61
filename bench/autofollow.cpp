// SPDX-License-Identifier: MIT
// Auto Upload following the file and the bench mode, on the virtual bootloader (run under
// umockdev-wrapper):
//   latency [CYCLES]  5c a board waits in its bootloader and the file is rebuilt: the build's
//                     last write -> first data report of the new image (the core in process; the
//                     build writes in pieces from a thread of its own, so mid-write reads count);
//                     5d vantrel-cli auto: board plugged -> first data report;
//                     5e four boards plugged together with 4 ms per transfer against one.
//   idle [SECONDS]    3c the core armed with nothing attached against the core unarmed: CPU.
//   soak [CYCLES]     vantrel-cli auto over many boards: threads and open files constant.
#include "benchloop.h"
#include "benchtable.h"
#include "device/autoupload.h"
#include "devicerecord.h"
#include "hexfiles.h"
#include "virtualbootloader.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using bench::pause;
using bench::waitUntil;

using Type = VirtualBootloader::Event::Type;
constexpr int kImageSize = 8000;

void writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        std::exit(2);
}

double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 +
           usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

void row(const std::string &what, const std::vector<double> &ms, double goalMedian,
         double goalWorst, const std::string &goal)
{
    const double med = bench::median(ms);
    const double worst = bench::maximum(ms);
    bench::tableRow(what + " (" + std::to_string(ms.size()) + " cycles, median / worst)",
                    bench::fixed(med, 1) + " / " + bench::fixed(worst, 1) + " ms", "", "", goal,
                    bench::verdict(!ms.empty() && med <= goalMedian && worst <= goalWorst));
}

// 5c: the build writes the new file in pieces, as a linker or objcopy does, while the board
// waits; the time runs from its last write. The board stays in its bootloader after each
// upload; it is waiting once the core's grace time for a board that took the start report is
// over, and the next build comes only then.
void rebuildLatency(const QString &dirPath, int cycles)
{
    const QString path = dirPath + QStringLiteral("/rebuild.hex");
    VirtualBootloader vdev;
    vdev.addDevice(); // stays in its bootloader after each upload
    writeFile(path, hexText(rampImage(kImageSize, 0)));
    DeviceService device;
    FileFollower follower;
    AutoUploader uploader(&device, &follower);
    int finished = 0;
    QObject::connect(&uploader, &AutoUploader::event, [&](const AutoEvent &e) {
        finished += e.kind == AutoEvent::Kind::UploadFinished;
    });
    follower.follow(path);
    device.start();
    uploader.arm();
    if (!waitUntil([&] { return finished == 1; }, 5000)) {
        std::fprintf(stderr, "5c: the first upload did not happen\n");
        std::exit(1);
    }
    std::mt19937 random(11);
    std::uniform_int_distribution<int> pauseMs(0, 300);
    std::vector<double> latencies;
    for (int i = 1; i <= cycles; ++i) {
        if (!waitUntil([&] { return device.presence().ready(); }, kLeavingGraceMs + 5000)) {
            std::fprintf(stderr, "5c cycle %d: the board was not seen waiting\n", i);
            std::exit(1);
        }
        pause(pauseMs(random));
        vdev.clearRecord();
        const QByteArray text = hexText(rampImage(kImageSize, i));
        qint64 lastWrite = 0;
        std::thread build([&] {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                std::exit(2);
            const int piece = text.size() / 4 + 1;
            for (int at = 0; at < text.size(); at += piece) {
                file.write(text.mid(at, piece));
                file.flush();
                lastWrite = vdev.nowUsec();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const bool sent = waitUntil([&] { return finished == i + 1; }, 5000);
        build.join();
        if (!sent || vdev.reports().isEmpty()) {
            std::fprintf(stderr, "5c cycle %d: the new build was not sent\n", i);
            continue;
        }
        latencies.push_back(double(vdev.reports().constFirst().usec - lastWrite) / 1000.0);
        std::printf("5c cycle %2d: last write -> first data report %6.1f ms\n", i,
                    latencies.back());
    }
    row("5c Auto Upload, board waiting, file rebuilt: last write → first data report", latencies,
        50, 250, "median ≤ 50 ms, worst ≤ 250 ms");
}

// vantrel-cli auto as a child; it inherits umockdev's testbed from this process.
struct AutoCli
{
    explicit AutoCli(const QString &path)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(VANTREL_CLI), {QStringLiteral("auto"), path});
        if (!process.waitForStarted() || !waitUntil(
                                             [&] {
                                                 out += process.readAllStandardOutput();
                                                 return out.contains("Waiting for a board") ||
                                                        out.contains("uploaded");
                                             },
                                             10000)) {
            std::fprintf(stderr, "vantrel-cli auto did not start\n");
            std::exit(1);
        }
    }
    ~AutoCli()
    {
        process.terminate();
        process.waitForFinished(10000);
    }
    // Lines that say a board stayed in its bootloader after its upload.
    int stayed()
    {
        out += process.readAllStandardOutput();
        return int(out.count("still in its bootloader"));
    }
    int uploads()
    {
        out += process.readAllStandardOutput();
        return int(out.count("] uploaded "));
    }
    // Entries of /proc/PID/`what`: "task" counts threads, "fd" open files.
    int count(const char *what) const
    {
        return int(
            QDir(QStringLiteral("/proc/%1/%2").arg(process.processId()).arg(QLatin1String(what)))
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                .size());
    }
    int threads() const { return count("task"); }
    int files() const { return count("fd"); }

    QProcess process;
    QByteArray out;
};

// A board that is not plugged yet and leaves after each start report, as boards on a bench do,
// and the file it is to get. Returns the file's path.
QString benchBoard(VirtualBootloader &vdev, const QString &path)
{
    writeFile(path, hexText(rampImage(kImageSize)));
    vdev.addDevice();
    vdev.unplug();
    vdev.setLeaveAfterStartReport(true);
    return path;
}

// 5d: board plugged -> first data report with vantrel-cli auto watching.
void cliLatency(const QString &dirPath, int cycles)
{
    VirtualBootloader vdev;
    AutoCli cli(benchBoard(vdev, dirPath + QStringLiteral("/bench.hex")));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pauseMs(0, 999);
    std::vector<double> latencies;
    for (int i = 0; i < cycles; ++i) {
        pause(pauseMs(random));
        vdev.clearRecord();
        vdev.plug();
        if (!waitUntil([&] { return cli.uploads() == i + 1 && !vdev.isPlugged(); }, 10000) ||
            vdev.reports().isEmpty()) {
            std::fprintf(stderr, "5d cycle %d: no upload\n", i);
            continue;
        }
        qint64 plugged = -1;
        for (const auto &e : vdev.events())
            if (e.type == Type::Plugged && plugged < 0)
                plugged = e.usec;
        latencies.push_back(double(vdev.reports().constFirst().usec - plugged) / 1000.0);
        std::printf("5d cycle %2d: plugged -> first data report %6.1f ms\n", i + 1,
                    latencies.back());
    }
    row("5d vantrel-cli auto: board plugged → first data report", latencies, 20, 100,
        "median ≤ 20 ms, worst ≤ 100 ms");
}

// 5e: boards plugged together, 4 ms per transfer: the first plug to the last start report.
// With `all`, the boards are there first and `upload --all` sends to them: the same parallel
// path without watching, for reference.
double benchRound(const QString &path, int boards, int rounds, bool all = false)
{
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        VirtualBootloader vdev;
        std::unique_ptr<AutoCli> cli;
        if (!all)
            cli = std::make_unique<AutoCli>(path);
        for (int b = 0; b < boards; ++b) {
            const int device = vdev.addDevice(1, 2 + b);
            vdev.setLatency(4, device);
            vdev.setLeaveAfterStartReport(true, device);
        }
        bool done = false;
        if (all) {
            QProcess upload;
            upload.start(
                QStringLiteral(VANTREL_CLI),
                {QStringLiteral("-q"), QStringLiteral("upload"), QStringLiteral("--all"), path});
            done = upload.waitForFinished(30000) && upload.exitCode() == 0;
        } else {
            done = waitUntil([&] { return cli->uploads() == boards; }, 30000);
        }
        if (!done) {
            std::fprintf(stderr, "5e: %d boards were not all flashed\n", boards);
            std::exit(1);
        }
        qint64 first = -1, last = 0;
        std::vector<qint64> plugs(boards, -1), starts(boards, -1), ends(boards, 0);
        for (const auto &e : vdev.events()) {
            if (e.type == Type::Plugged && first < 0)
                first = e.usec;
            if (e.type == Type::Plugged && plugs[e.device] < 0)
                plugs[e.device] = e.usec;
            if (e.type == Type::ControlTransfer) {
                last = std::max(last, e.doneUsec);
                if (starts[e.device] < 0)
                    starts[e.device] = e.usec;
                ends[e.device] = std::max(ends[e.device], e.doneUsec);
            }
        }
        if (std::getenv("VANTREL_BENCH_VERBOSE"))
            for (int b = 0; b < boards; ++b)
                std::printf("  board %d: plugged %.1f, first report %.1f, last done %.1f ms\n", b,
                            (plugs[b] - first) / 1e3, (starts[b] - first) / 1e3,
                            (ends[b] - first) / 1e3);
        times.push_back(double(last - first) / 1000.0);
    }
    return bench::median(times);
}

void parallelBoards(const QString &dirPath)
{
    const QString path = dirPath + QStringLiteral("/boards.hex");
    writeFile(path, hexText(rampImage(kImageSize)));
    const double one = benchRound(path, 1, 5);
    const double four = benchRound(path, 4, 5);
    const double oneAll = benchRound(path, 1, 5, true);
    const double fourAll = benchRound(path, 4, 5, true);
    std::printf("5e auto: one board %.1f ms, four boards %.1f ms; upload --all: %.1f, %.1f ms\n",
                one, four, oneAll, fourAll);
    bench::tableRow("5e vantrel-cli auto, four boards plugged together, 4 ms per transfer "
                    "(median of 5)",
                    bench::fixed(four, 1) + " ms", "one board " + bench::fixed(one, 1) + " ms",
                    bench::fixed(four / one, 2) + "×", "≤ 1.3× one board",
                    bench::verdict(four <= 1.3 * one));
    bench::tableRow("5f upload --all, four boards already attached, 4 ms per transfer (median of "
                    "5; the same parallel path without watching, for reference)",
                    bench::fixed(fourAll, 1) + " ms",
                    "one board " + bench::fixed(oneAll, 1) + " ms",
                    bench::fixed(fourAll / oneAll, 2) + "×", "reference", "");
}

// 3c: what arming costs while nothing is attached, the core alone, alternating halves.
void idle(const QString &dirPath, int seconds)
{
    const QString path = dirPath + QStringLiteral("/idle.hex");
    writeFile(path, hexText(rampImage(kImageSize)));
    VirtualBootloader vdev; // no device
    double spent[2] = {0, 0};
    const int halves = 4;
    for (int h = 0; h < halves; ++h) {
        const bool armed = h % 2;
        DeviceService device;
        FileFollower follower;
        AutoUploader uploader(&device, &follower);
        device.start();
        if (armed) {
            follower.follow(path);
            uploader.arm();
        }
        pause(500); // settle after start
        const double before = cpuMs();
        pause(seconds * 1000 / halves);
        spent[armed] += cpuMs() - before;
    }
    const double each = double(seconds) / 2;
    const double unarmed = spent[0] / (each * 10); // % of a core: ms / (s * 1000) * 100
    const double armed = spent[1] / (each * 10);
    std::printf("3c idle, nothing attached: unarmed %.3f %%, armed %.3f %% of a core\n", unarmed,
                armed);
    bench::tableRow("3c Auto Upload armed, nothing attached, core in process (" +
                        std::to_string(seconds) + " s)",
                    bench::fixed(armed, 3) + " %", "unarmed " + bench::fixed(unarmed, 3) + " %",
                    bench::fixed(unarmed > 0 ? armed / unarmed : 0, 2) + "×",
                    "≤ unarmed (+0.01 % noise)", bench::verdict(armed <= unarmed + 0.01));
}

// Threads and open files of vantrel-cli auto stay constant over many boards.
int soak(const QString &dirPath, int cycles)
{
    VirtualBootloader vdev;
    AutoCli cli(benchBoard(vdev, dirPath + QStringLiteral("/soak.hex")));
    // As a board writes its flash: an upload now and then spans the one-second presence check,
    // and the board leaves only some 100 ms after its start report.
    vdev.setLatency(4);
    int minThreads = 1 << 30, maxThreads = 0, minFiles = 1 << 30, maxFiles = 0, wrong = 0;
    for (int i = 0; i < cycles; ++i) {
        vdev.clearRecord();
        vdev.plug();
        if (!waitUntil([&] { return cli.uploads() == i + 1 && !vdev.isPlugged(); }, 10000)) {
            std::fprintf(stderr, "soak cycle %d: no upload\n", i + 1);
            return 1;
        }
        wrong += receivedData(vdev) == expectedReports(rampImage(kImageSize)) ? 0 : 1;
        // Idle between boards: the departed board's service has gone.
        pause(50);
        const int threads = cli.threads();
        const int files = cli.files();
        if (i >= 2) { // after the first boards, when everything that stays has been made
            minThreads = std::min(minThreads, threads);
            maxThreads = std::max(maxThreads, threads);
            minFiles = std::min(minFiles, files);
            maxFiles = std::max(maxFiles, files);
        }
        if ((i + 1) % 20 == 0)
            std::printf("soak %d/%d: threads %d, open files %d\n", i + 1, cycles, threads, files);
    }
    const int stayed = cli.stayed();
    std::printf("vantrel-cli auto soak: %d cycles, %d wrong, %d told still in the bootloader, "
                "threads %d..%d, open files %d..%d\n",
                cycles, wrong, stayed, minThreads, maxThreads, minFiles, maxFiles);
    return wrong == 0 && stayed == 0 && minThreads == maxThreads && minFiles == maxFiles ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("latency");
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
    QTemporaryDir dir;
    if (mode == QLatin1String("latency")) {
        rebuildLatency(dir.path(), n ? n : 20);
        cliLatency(dir.path(), n ? n : 20);
        parallelBoards(dir.path());
        return 0;
    }
    if (mode == QLatin1String("idle")) {
        idle(dir.path(), n ? n : 60);
        return 0;
    }
    if (mode == QLatin1String("soak"))
        return soak(dir.path(), n ? n : 200);
    std::fprintf(stderr, "usage: bench_autofollow latency|idle|soak [N]\n");
    return 2;
}
