// SPDX-License-Identifier: MIT
// Process-to-process comparisons, runs alternating so that a noisy machine hurts every side alike:
//   load     vantrel-cli info FILE against objcopy and srec_cat converting the same file, and
//            vantrel-cli info on an ELF file of the same image against info on the HEX file
//   startup  process start to the window shown: vantrel against bench_barewindow
//   idle     the window left open with the device absent and present: CPU, memory, threads,
//            vantrel against bench_barewindow, all four processes side by side
// The window programs run with the same preloads (umockdev and bench/windowhook.cpp) and
// QT_QPA_PLATFORM=offscreen, so only the programs differ.
#include "benchtable.h"
#include "elffile.h"
#include "hexfiles.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char **environ;

namespace {

constexpr double kElfGoal = 1.2;     // info on an ELF file, times info on the same image as HEX
constexpr double kStartupGoal = 1.1; // times the bare window
// Of one core: a bare one-second QTimer alone costs about 0.03 % here, so a tick with the device
// absent may cost little more than that; a present device is probed every second.
constexpr double kIdleAbsentGoalPct = 0.05;
constexpr double kIdlePresentGoalPct = 0.1;

qint64 monotonicNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct Command
{
    std::string label;
    std::vector<std::string> argv;
    std::vector<std::string> env; // NAME=VALUE added to (or replacing in) ours
};

struct Child
{
    pid_t pid = -1;
    qint64 startNs = 0;
};

struct Outcome
{
    double wallMs = 0;
    double cpuMs = 0;
    int status = -1;
    qint64 startNs = 0;
};

// Starts `cmd` with its standard output going to `stdoutPath` (standard error is kept).
Child spawn(const Command &cmd, const char *stdoutPath = "/dev/null")
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string var = *e;
        const std::string name = var.substr(0, var.find('='));
        bool replaced = false;
        for (const std::string &mine : cmd.env)
            replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced)
            env.push_back(var);
    }
    env.insert(env.end(), cmd.env.begin(), cmd.env.end());
    std::vector<char *> envp, argv;
    for (std::string &s : env)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = cmd.argv;
    for (std::string &s : args)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Child child;
    child.startNs = monotonicNs();
    if (posix_spawnp(&child.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Waits for the child; one still running `deadlineMs` after its start is killed (0: no limit,
// and no polling that would blur its wall time).
Outcome wait(const Child &child, int deadlineMs = 0)
{
    Outcome out;
    out.startNs = child.startNs;
    if (child.pid < 0)
        return out;
    int status = 0;
    rusage usage{};
    if (deadlineMs > 0) {
        while (wait4(child.pid, &status, WNOHANG, &usage) == 0) {
            if (monotonicNs() - child.startNs > qint64(deadlineMs) * 1000000) {
                kill(child.pid, SIGKILL);
                wait4(child.pid, &status, 0, &usage);
                break;
            }
            usleep(100000);
        }
    } else {
        wait4(child.pid, &status, 0, &usage);
    }
    out.wallMs = double(monotonicNs() - child.startNs) / 1e6;
    out.cpuMs = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return out;
}

Outcome run(const Command &cmd, const char *stdoutPath = "/dev/null")
{
    return wait(spawn(cmd, stdoutPath));
}

QMap<QByteArray, QByteArray> readReport(const QString &path)
{
    QMap<QByteArray, QByteArray> values;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray &line : file.readAll().split('\n'))
            if (line.contains('='))
                values.insert(line.left(line.indexOf('=')), line.mid(line.indexOf('=') + 1));
    return values;
}

std::string arg(int argc, char **argv, const char *name, const char *fallback)
{
    for (int i = 0; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

// Runs every command `runs` times after `warmup` rounds, one round at a time, the order rotated
// every round; `measure` turns one run into the figure kept (wall time by default).
template <typename Measure>
std::vector<std::vector<double>> alternate(const std::vector<Command> &commands, int runs,
                                           int warmup, Measure measure)
{
    std::vector<std::vector<double>> figures(commands.size());
    for (int round = -warmup; round < runs; ++round) {
        for (std::size_t k = 0; k < commands.size(); ++k) {
            const std::size_t c = (k + std::size_t(round + warmup)) % commands.size();
            const double figure = measure(commands[c]);
            if (figure < 0) {
                std::fprintf(stderr, "%s failed\n", commands[c].label.c_str());
                std::exit(1);
            }
            if (round >= 0)
                figures[c].push_back(figure);
        }
    }
    return figures;
}

int load(int argc, char **argv)
{
    const int runs = std::atoi(arg(argc, argv, "--runs", "31").c_str());
    const std::string cli = arg(argc, argv, "--cli", VANTREL_CLI);
    QTemporaryDir dir;
    const std::string hex = dir.filePath(QStringLiteral("full.hex")).toStdString();
    const std::string objOut = dir.filePath(QStringLiteral("objcopy.bin")).toStdString();
    const std::string srecOut = dir.filePath(QStringLiteral("srec_cat.bin")).toStdString();
    const std::string cliOut = dir.filePath(QStringLiteral("cli.txt")).toStdString();
    const std::string elf = dir.filePath(QStringLiteral("full.elf")).toStdString();
    const std::string cliElfOut = dir.filePath(QStringLiteral("cli-elf.txt")).toStdString();
    const QByteArray image = rampImage(65535);
    const QByteArray text = hexText(image);
    for (const auto &[path, bytes] : {std::pair{hex, text}, std::pair{elf, elfFileFor(image)}}) {
        QFile file(QString::fromStdString(path));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 2;
    }
    // The last two do no work at all: what starting any process, and any QtCore program, costs.
    const std::vector<Command> commands = {
        {"vantrel-cli info", {cli, "info", hex}, {}},
        {"objcopy", {"objcopy", "-I", "ihex", "-O", "binary", hex, objOut}, {}},
        {"srec_cat", {"srec_cat", hex, "-intel", "-o", srecOut, "-binary"}, {}},
        {"/bin/true", {"/bin/true"}, {}},
        {"empty QtCore program", {arg(argc, argv, "--empty-qt", EMPTY_QT)}, {}},
        {"vantrel-cli info ELF", {cli, "info", elf}, {}},
    };

    // All three must have read the same image, or the comparison means nothing; so must info
    // on the ELF file.
    const bool ran = run(commands[0], cliOut.c_str()).status == 0 && run(commands[1]).status == 0 &&
                     run(commands[2]).status == 0 &&
                     run(commands[5], cliElfOut.c_str()).status == 0;
    auto contents = [](const std::string &path) {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray digest = QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex();
    if (!ran || contents(objOut) != image || contents(srecOut) != image ||
        !contents(cliOut).contains("SHA-256: " + digest) ||
        !contents(cliElfOut).contains("SHA-256: " + digest)) {
        std::fprintf(stderr, "the tools did not all produce the image\n");
        return 1;
    }
    std::printf("file: %d bytes of hex text for a 65535-byte image; all three tools produce the "
                "image (SHA-256 %s), and so does info on the %d-byte ELF file\n",
                text.size(), digest.constData(), int(elfFileFor(image).size()));

    // Only wall and CPU time: a spawned child's peak RSS counts the parent's pages it shared
    // until exec, so it says nothing about the child.
    std::vector<std::vector<double>> cpu(commands.size());
    const auto wall = alternate(commands, runs, 3, [&](const Command &c) {
        const Outcome o = run(c);
        cpu[std::size_t(&c - commands.data())].push_back(o.cpuMs);
        return o.status == 0 ? o.wallMs : -1.0;
    });
    std::vector<double> medians;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        medians.push_back(bench::median(wall[i]));
        std::printf("%-22s wall median %.2f ms (min %.2f, max %.2f), CPU median %.2f ms\n",
                    commands[i].label.c_str(), medians[i],
                    *std::min_element(wall[i].begin(), wall[i].end()), bench::maximum(wall[i]),
                    bench::median(cpu[i]));
    }
    const double vsObjcopy = medians[1] / medians[0];
    const double vsSrec = medians[2] / medians[0];
    const std::string n = std::to_string(runs);
    bench::tableRow("1d HEX load process to process: `vantrel-cli info` vs `objcopy` (median of " +
                        n + ")",
                    bench::fixed(medians[0], 2) + " ms", bench::fixed(medians[1], 2) + " ms",
                    "speed-up " + bench::fixed(vsObjcopy, 2) + "×", "-", "-");
    bench::tableRow("1e HEX load process to process: `vantrel-cli info` vs `srec_cat` (median of " +
                        n + ")",
                    bench::fixed(medians[0], 2) + " ms", bench::fixed(medians[2], 2) + " ms",
                    "speed-up " + bench::fixed(vsSrec, 2) + "×", "-", "-");
    const double elfRatio = medians[5] / medians[0];
    bench::tableRow("1i ELF load process to process: `vantrel-cli info` on ELF vs on HEX, same "
                    "65535-byte image (median of " +
                        n + ")",
                    bench::fixed(medians[5], 2) + " ms", bench::fixed(medians[0], 2) + " ms",
                    bench::fixed(elfRatio, 3) + "×", "≤ 1.2×",
                    bench::verdict(elfRatio <= kElfGoal));
    bench::tableRow("1f Floor, no work at all: empty QtCore program vs `/bin/true` (median of " +
                        n + ")",
                    bench::fixed(medians[4], 2) + " ms", bench::fixed(medians[3], 2) + " ms",
                    "objcopy / true = " + bench::fixed(medians[1] / medians[3], 2) + "×", "-", "-");
    return 0;
}

struct WindowPrograms
{
    std::string vantrel;
    std::string bare;
    std::string hook;
};

WindowPrograms windowPrograms(int argc, char **argv)
{
    return {arg(argc, argv, "--vantrel", VANTREL_BIN), arg(argc, argv, "--bare", BARE_WINDOW),
            arg(argc, argv, "--hook", WINDOW_HOOK)};
}

Command windowCommand(const std::string &label, const std::string &program, const std::string &hook,
                      const std::string &report, std::vector<std::string> env)
{
    // Qt wants a private runtime folder and complains on every start without one.
    static QTemporaryDir runtime;
    env.push_back("XDG_RUNTIME_DIR=" + runtime.path().toStdString());
    env.push_back("LD_PRELOAD=libumockdev-preload.so.0:" + hook);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("VANTREL_BENCH_REPORT=" + report);
    return {label, {program}, env};
}

int startup(int argc, char **argv)
{
    const int runs = std::atoi(arg(argc, argv, "--runs", "21").c_str());
    const WindowPrograms p = windowPrograms(argc, argv);
    QTemporaryDir dir;
    const std::string report = dir.filePath(QStringLiteral("startup")).toStdString();
    const std::vector<Command> commands = {
        windowCommand("vantrel", p.vantrel, p.hook, report, {"VANTREL_BENCH_MODE=startup"}),
        windowCommand("bare window", p.bare, p.hook, report, {"VANTREL_BENCH_MODE=startup"}),
    };
    std::vector<double> setup[2], cpu[2];
    QByteArray sizes[2];
    const auto shown = alternate(commands, runs, 2, [&](const Command &c) {
        QFile::remove(QString::fromStdString(report));
        const Outcome o = run(c);
        const auto values = readReport(QString::fromStdString(report));
        const std::size_t i = std::size_t(&c - commands.data());
        if (o.status != 0 || !values.contains("shown_ns"))
            return -1.0;
        setup[i].push_back(values.value("vdev_setup_ns").toDouble() / 1e6);
        cpu[i].push_back(o.cpuMs);
        sizes[i] = values.value("window");
        return double(values.value("shown_ns").toLongLong() - o.startNs) / 1e6;
    });
    const double ours = bench::median(shown[0]);
    const double bare = bench::median(shown[1]);
    const double testbed = (bench::median(setup[0]) + bench::median(setup[1])) / 2.0;
    for (int i = 0; i < 2; ++i)
        std::printf("%-12s window %s: start to shown median %.1f ms (min %.1f, max %.1f), CPU to "
                    "exit median %.1f ms; of that the virtual device's testbed %.1f ms\n",
                    commands[std::size_t(i)].label.c_str(), sizes[i].constData(),
                    bench::median(shown[std::size_t(i)]),
                    *std::min_element(shown[std::size_t(i)].begin(), shown[std::size_t(i)].end()),
                    bench::maximum(shown[std::size_t(i)]), bench::median(cpu[i]),
                    bench::median(setup[i]));
    if (sizes[0] != sizes[1])
        std::printf("warning: the windows differ in size (%s, %s)\n", sizes[0].constData(),
                    sizes[1].constData());
    const double ratio = ours / bare;
    const double ratioWithoutTestbed = (ours - testbed) / (bare - testbed);
    std::printf("ratio %.3f; without the testbed both need here: %.3f\n", ratio,
                ratioWithoutTestbed);
    bench::tableRow(
        "4 Start-up: process start → window shown (median of " + std::to_string(runs) + ")",
        bench::fixed(ours, 1) + " ms", bench::fixed(bare, 1) + " ms (bare window)",
        bench::fixed(ratio, 2) + "× (" + bench::fixed(ratioWithoutTestbed, 2) + "× less testbed)",
        "≤ 1.1×", bench::verdict(ratioWithoutTestbed <= kStartupGoal));
    return 0;
}

int idle(int argc, char **argv)
{
    const int seconds = std::atoi(arg(argc, argv, "--seconds", "60").c_str());
    const WindowPrograms p = windowPrograms(argc, argv);
    QTemporaryDir dir;
    struct Case
    {
        std::string label;
        bool vantrel;
        bool device;
        std::string report;
        Child child;
        Outcome outcome;
        QMap<QByteArray, QByteArray> values;
    };
    std::vector<Case> cases = {{"vantrel, device absent", true, false, {}, {}, {}, {}},
                               {"bare window, device absent", false, false, {}, {}, {}, {}},
                               {"vantrel, device present", true, true, {}, {}, {}, {}},
                               {"bare window, device present", false, true, {}, {}, {}, {}}};
    // Side by side: the same minute of the same machine for all four.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        Case &c = cases[i];
        c.report = dir.filePath(QStringLiteral("idle%1").arg(i)).toStdString();
        c.child = spawn(windowCommand(
            c.label, c.vantrel ? p.vantrel : p.bare, p.hook, c.report,
            {"VANTREL_BENCH_MODE=idle", "VANTREL_BENCH_SECONDS=" + std::to_string(seconds),
             std::string("VANTREL_BENCH_DEVICE=") + (c.device ? "1" : "0")}));
    }
    for (Case &c : cases) {
        c.outcome = wait(c.child, (seconds + 60) * 1000); // a program that hangs ends the run
        c.values = readReport(QString::fromStdString(c.report));
        if (c.outcome.status != 0 || !c.values.contains("cpu_us")) {
            std::fprintf(stderr, "%s: no figures (exit status %d)\n", c.label.c_str(),
                         c.outcome.status);
            return 1;
        }
    }
    auto num = [](const Case &c, const char *key) { return c.values.value(key).toDouble(); };
    auto pct = [&](const Case &c) { return num(c, "cpu_us") / num(c, "wall_us") * 100.0; };
    for (const Case &c : cases)
        std::printf("%-28s over %.1f s: CPU %.1f ms (%.3f %% of one core; the device's threads "
                    "%.1f ms more), threads %g -> %g (most seen %g -> %g), RSS %g -> %g KiB (most "
                    "seen %g -> %g), peak %g KiB, open files %g -> %g, malloc heap in use %g -> %g "
                    "bytes\n  threads: %s\n",
                    c.label.c_str(), num(c, "wall_us") / 1e6, num(c, "cpu_us") / 1e3, pct(c),
                    num(c, "device_cpu_us") / 1e3, num(c, "threads_start"), num(c, "threads_end"),
                    num(c, "threads_start_max"), num(c, "threads_end_max"), num(c, "rss_start_kib"),
                    num(c, "rss_end_kib"), num(c, "rss_start_max_kib"), num(c, "rss_end_max_kib"),
                    num(c, "hwm_kib"), num(c, "fds_start"), num(c, "fds_end"), num(c, "heap_start"),
                    num(c, "heap_end"), c.values.value("thread_names").constData());
    for (int d = 0; d < 2; ++d) {
        const Case &ours = cases[std::size_t(2 * d)];
        const Case &bare = cases[std::size_t(2 * d + 1)];
        const std::string when = d ? "present" : "absent";
        // No thread or descriptor per tick; RSS is shown, but a page touched for the first time
        // during the period is not a leak.
        const bool steady = num(ours, "threads_end") <= num(ours, "threads_start") &&
                            num(ours, "fds_end") <= num(ours, "fds_start");
        const std::string span = std::to_string(int(num(ours, "wall_us") / 1e6 + 0.5)) + " s";
        bench::tableRow(
            "3" + std::string(d ? "b" : "a") + " Idle, device " + when + ", " + span +
                ": CPU (% of one core)",
            bench::fixed(pct(ours), 3) + " % (" + bench::fixed(num(ours, "cpu_us") / 1e3, 0) +
                " ms)",
            bench::fixed(pct(bare), 3) + " % (" + bench::fixed(num(bare, "cpu_us") / 1e3, 0) +
                " ms)",
            bench::fixed(num(ours, "cpu_us") / std::max(1.0, num(bare, "cpu_us")), 1) + "×",
            d ? "≤ 0.1 %" : "≤ 0.05 %",
            bench::verdict(pct(ours) <= (d ? kIdlePresentGoalPct : kIdleAbsentGoalPct)));
        auto figures = [&](const Case &c) {
            return bench::fixed(num(c, "threads_start"), 0) + "→" +
                   bench::fixed(num(c, "threads_end"), 0) + ", " +
                   bench::fixed(num(c, "rss_start_kib"), 0) + "→" +
                   bench::fixed(num(c, "rss_end_kib"), 0) + " KiB (heap in use " +
                   bench::fixed(num(c, "heap_start") / 1024.0, 0) + "→" +
                   bench::fixed(num(c, "heap_end") / 1024.0, 0) + " KiB), peak " +
                   bench::fixed(num(c, "hwm_kib"), 0) + " KiB, " +
                   bench::fixed(num(c, "fds_start"), 0) + "→" + bench::fixed(num(c, "fds_end"), 0);
        };
        bench::tableRow("3" + std::string(d ? "b" : "a") + " Idle, device " + when +
                            ": threads, RSS, peak RSS, open files (start→end)",
                        figures(ours), figures(bare),
                        bench::fixed(num(ours, "hwm_kib") / num(bare, "hwm_kib"), 2) + "× peak",
                        "threads, files constant", bench::verdict(steady));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "load")
        return load(argc, argv);
    if (what == "startup")
        return startup(argc, argv);
    if (what == "idle")
        return idle(argc, argv);
    std::fprintf(stderr,
                 "usage: %s load [--runs N] [--cli PATH] [--empty-qt PATH]\n"
                 "       %s startup [--runs N] [--vantrel PATH] [--bare PATH] [--hook PATH]\n"
                 "       %s idle [--seconds S] [--vantrel PATH] [--bare PATH] [--hook PATH]\n",
                 argv[0], argv[0], argv[0]);
    return 64;
}
