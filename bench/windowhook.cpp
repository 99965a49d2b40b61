// SPDX-License-Identifier: MIT
// Preloaded (LD_PRELOAD, after umockdev's preload) into a window program, the real vantrel or
// bench_barewindow, to time its start-up or to measure what it costs while it sits idle, with no
// hook in the program itself. It also makes the virtual bootloader's testbed as the application
// object is constructed, before any libusb context: libusb needs a /dev/bus/usb, which this
// machine only has through umockdev, and the device-present case needs the device in the same
// process. Both programs get exactly the same, so only the programs differ.
//
// VANTREL_BENCH_MODE      "startup": write when the first window has been exposed and painted,
//                         then exit. "idle": once the first window has been shown and
//                         VANTREL_BENCH_SETTLE_MS (default 3000) have passed, count threads for a
//                         second, measure for VANTREL_BENCH_SECONDS, count threads for a second,
//                         write the figures, then exit.
// VANTREL_BENCH_REPORT    the file the key=value figures go to.
// VANTREL_BENCH_DEVICE    "1": a 03EB:2067 device is plugged in from the start.
#include "virtualbootloader.h"

#include <QCoreApplication>
#include <QExposeEvent>
#include <QFile>
#include <QTimer>
#include <QWindow>

#include <dirent.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::set<int> taskIds()
{
    std::set<int> ids;
    if (DIR *dir = opendir("/proc/self/task")) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ids.insert(std::atoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

int openFds()
{
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (const dirent *entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
        --count; // the directory being read
    }
    return count;
}

std::string readFile(const std::string &path)
{
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// Time a thread has run, in ns (first field of schedstat); 0 once it is gone.
qint64 threadRunNs(int tid)
{
    return std::atoll(readFile("/proc/self/task/" + std::to_string(tid) + "/schedstat").c_str());
}

long statusKiB(const char *key)
{
    const std::string status = readFile("/proc/self/status");
    const std::size_t at = status.find(key);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::strlen(key));
}

qint64 processCpuUs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000 +
           usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
}

class Hook : public QObject
{
public:
    Hook()
    {
        const char *mode = std::getenv("VANTREL_BENCH_MODE");
        idle = mode && std::strcmp(mode, "idle") == 0;
        if (const char *path = std::getenv("VANTREL_BENCH_REPORT"))
            reportPath = path;
        seconds = std::max(2, std::atoi(qgetenv("VANTREL_BENCH_SECONDS").constData()));
        settleMs = qEnvironmentVariableIsSet("VANTREL_BENCH_SETTLE_MS")
                       ? qEnvironmentVariableIntValue("VANTREL_BENCH_SETTLE_MS")
                       : 3000;

        // The device's threads answer ioctls for the device; their time is not the program's.
        const qint64 t0 = monotonicNs();
        const std::set<int> before = taskIds();
        vdev = new VirtualBootloader; // lives until the process ends
        if (qgetenv("VANTREL_BENCH_DEVICE") == "1")
            vdev->addDevice();
        // The device records every open, claim and transfer; left alone that record would grow
        // with each probe and show up as the program's memory.
        if (idle) {
            std::thread([device = vdev] {
                for (;;) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    device->clearRecord();
                }
            }).detach();
        }
        for (int tid : taskIds()) {
            if (before.count(tid))
                continue;
            if (FILE *f =
                    std::fopen(("/proc/self/task/" + std::to_string(tid) + "/comm").c_str(), "w")) {
                std::fputs("vdev", f);
                std::fclose(f);
            }
        }
        vdevSetupNs = monotonicNs() - t0;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!shown && event->type() == QEvent::Expose && watched->isWindowType() &&
            !static_cast<QExposeEvent *>(event)->region().isEmpty()) {
            shown = true;
            window = static_cast<QWindow *>(watched);
            // Queued behind the expose, whose handling paints the window's first frame.
            QTimer::singleShot(0, this, [this] { onShown(); });
        }
        return false;
    }

private:
    struct Sample
    {
        qint64 wallNs = 0;
        qint64 cpuUs = 0;
        qint64 deviceNs = 0;
        int threadsMin = 1 << 30;
        int threadsMax = 0;
        long rssKiB = 1L << 40; // the least seen
        long rssMaxKiB = 0;
        int fds = 1 << 30;
        std::size_t heapBytes = 0; // in use by malloc, all arenas
    };

    // The device's threads: those made with it, and GLib's worker thread, which serves the
    // testbed and which GLib may start later; neither program starts one of its own.
    static std::vector<int> deviceThreads()
    {
        std::vector<int> ids;
        for (int tid : taskIds()) {
            const std::string name = readFile("/proc/self/task/" + std::to_string(tid) + "/comm");
            if (name == "vdev\n" || name == "gmain\n")
                ids.push_back(tid);
        }
        return ids;
    }

    static int programThreads() { return int(taskIds().size() - deviceThreads().size()); }

    static qint64 deviceRunNs()
    {
        qint64 sum = 0;
        for (int tid : deviceThreads())
            sum += threadRunNs(tid);
        return sum;
    }

    void onShown()
    {
        shownNs = monotonicNs();
        if (!idle) {
            finish();
            return;
        }
        // Threads are counted over one second before and one after the measured span, so the
        // counting itself costs the span nothing.
        QTimer::singleShot(settleMs, this, [this] {
            sampleThreads(&start, 0, [this] {
                takeFigures(&start);
                QTimer::singleShot(seconds * 1000, this, [this] {
                    takeFigures(&end);
                    sampleThreads(&end, 0, [this] { finish(); });
                });
            });
        });
    }

    // CPU is read last when a span starts and first when it ends.
    void takeFigures(Sample *s)
    {
        if (s == &end) {
            s->cpuUs = processCpuUs();
            s->wallNs = monotonicNs();
        }
        s->deviceNs = deviceRunNs();
        s->heapBytes = mallinfo2().uordblks;
        if (s == &start) {
            s->wallNs = monotonicNs();
            s->cpuUs = processCpuUs();
        }
    }

    // A probe's worker thread, and the memory it touches, lives for milliseconds once a second:
    // the least seen over one second is what stays, the most includes a probe that happened to
    // run.
    static constexpr int kSamples = 11;
    static constexpr int kSpanMs = 1000;

    template <typename Then> void sampleThreads(Sample *s, int index, Then then)
    {
        const int threads = programThreads();
        s->threadsMin = std::min(s->threadsMin, threads);
        s->threadsMax = std::max(s->threadsMax, threads);
        const long rss = statusKiB("VmRSS:");
        s->rssKiB = std::min(s->rssKiB, rss);
        s->rssMaxKiB = std::max(s->rssMaxKiB, rss);
        s->fds = std::min(s->fds, openFds());
        if (index + 1 < kSamples)
            QTimer::singleShot(kSpanMs / (kSamples - 1), this,
                               [=] { sampleThreads(s, index + 1, then); });
        else
            then();
    }

    void finish()
    {
        std::string out;
        auto put = [&](const char *key, const std::string &value) {
            out += key;
            out += '=';
            out += value;
            out += '\n';
        };
        put("shown_ns", std::to_string(shownNs));
        put("vdev_setup_ns", std::to_string(vdevSetupNs));
        if (window)
            put("window", std::to_string(window->width()) + "x" + std::to_string(window->height()));
        if (idle) {
            put("wall_us", std::to_string((end.wallNs - start.wallNs) / 1000));
            put("cpu_us",
                std::to_string(end.cpuUs - start.cpuUs - (end.deviceNs - start.deviceNs) / 1000));
            put("device_cpu_us", std::to_string((end.deviceNs - start.deviceNs) / 1000));
            put("threads_start", std::to_string(start.threadsMin));
            put("threads_start_max", std::to_string(start.threadsMax));
            put("threads_end", std::to_string(end.threadsMin));
            put("threads_end_max", std::to_string(end.threadsMax));
            put("rss_start_kib", std::to_string(start.rssKiB));
            put("rss_end_kib", std::to_string(end.rssKiB));
            put("rss_start_max_kib", std::to_string(start.rssMaxKiB));
            put("rss_end_max_kib", std::to_string(end.rssMaxKiB));
            put("heap_start", std::to_string(start.heapBytes));
            put("heap_end", std::to_string(end.heapBytes));
            put("fds_start", std::to_string(start.fds));
            put("fds_end", std::to_string(end.fds));
            put("hwm_kib", std::to_string(statusKiB("VmHWM:")));
            put("device_threads", std::to_string(deviceThreads().size()));
            std::string names;
            for (int tid : taskIds())
                names += readFile("/proc/self/task/" + std::to_string(tid) + "/comm");
            std::replace(names.begin(), names.end(), '\n', ',');
            put("thread_names", names);
        }
        if (!reportPath.empty()) {
            if (FILE *f = std::fopen(reportPath.c_str(), "w")) {
                std::fputs(out.c_str(), f);
                std::fclose(f);
            }
        }
        // The figures are taken; the program's own teardown is not part of them, and the device
        // must outlive the program's libusb context, which a plain exit would not ensure.
        std::fflush(nullptr);
        _exit(0);
    }

    bool idle = false;
    std::string reportPath;
    int seconds = 60;
    int settleMs = 3000;
    VirtualBootloader *vdev = nullptr;
    qint64 vdevSetupNs = 0;
    bool shown = false;
    QWindow *window = nullptr;
    qint64 shownNs = 0;
    Sample start;
    Sample end;
};

void installHook()
{
    if (!std::getenv("VANTREL_BENCH_MODE"))
        return;
    auto *hook = new Hook;
    QCoreApplication::instance()->installEventFilter(hook);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installHook)
