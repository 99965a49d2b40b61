// SPDX-License-Identifier: MIT
#include "cli/commandline.h"

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/interruptnotifier.h"
#include "words/jsonevents.h"
#include "words/messages.h"

#include <csignal>
#include <limits>
#include <optional>

namespace cli {

namespace {

// QTimer counts milliseconds in an int.
constexpr int kMaxWaitSeconds = std::numeric_limits<int>::max() / 1000;

std::variant<Command, UsageError> commandNamed(const QString &name)
{
    if (name == QLatin1String("upload"))
        return Command::Upload;
    if (name == QLatin1String("probe"))
        return Command::Probe;
    if (name == QLatin1String("info"))
        return Command::Info;
    if (name == QLatin1String("auto"))
        return Command::Auto;
    return UsageError{QStringLiteral("unknown command '%1'").arg(name)};
}

bool isNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// Flags and options are read here rather than by QCommandLineParser so that every message is
// ours and --wait can take its value only with '='.
class Parser
{
public:
    std::variant<Options, UsageError> parse(const QStringList &arguments)
    {
        QStringList positional;
        bool optionsEnd = false;
        for (int i = 1; i < arguments.size(); ++i) {
            const QString &arg = arguments.at(i);
            if (optionsEnd || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
                positional << arg;
            } else if (arg == QLatin1String("--")) {
                optionsEnd = true;
            } else if (arg.startsWith(QLatin1String("--"))) {
                const QString next = i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
                // Options with a value take it after '=' or as the next argument.
                const QString name = arg.section(QLatin1Char('='), 0, 0);
                if (name == QLatin1String("--device") || name == QLatin1String("--port") ||
                    name == QLatin1String("--count") || name == QLatin1String("--format")) {
                    const bool joined = arg.contains(QLatin1Char('='));
                    if (!joined && i + 1 >= arguments.size())
                        return UsageError{QStringLiteral("%1 needs a value").arg(name)};
                    if (!valueOption(name, joined ? arg.section(QLatin1Char('='), 1) : next))
                        return *error;
                    if (!joined)
                        ++i;
                } else if (!longOption(arg, next)) {
                    return *error;
                }
            } else if (!shortOptions(arg)) {
                return *error;
            }
        }
        if (help) {
            options.command = Command::Help;
            return options;
        }
        if (version) {
            options.command = Command::Version;
            return options;
        }
        if (!checkPositional(positional) || !checkCombination())
            return *error;
        return options;
    }

private:
    bool fail(const QString &message)
    {
        error = UsageError{message};
        return false;
    }

    bool longOption(const QString &arg, const QString &next)
    {
        const int equals = arg.indexOf(QLatin1Char('='));
        const QString name = arg.left(equals);
        const bool hasValue = equals >= 0;
        if (name == QLatin1String("--wait")) {
            waitGiven = true;
            options.wait = true;
            if (!hasValue) {
                // "--wait 30" would take 30 for a file name: say how instead.
                return isNumber(next) ? fail(QStringLiteral("--wait takes its value as "
                                                            "--wait=SECONDS"))
                                      : true;
            }
            return waitValue(arg.mid(equals + 1));
        }
        bool *flag = name == QLatin1String("--help")      ? &help
                     : name == QLatin1String("--version") ? &version
                     : name == QLatin1String("--quiet")   ? &options.quiet
                     : name == QLatin1String("--json")    ? &options.json
                     : name == QLatin1String("--all")     ? &options.all
                     : name == QLatin1String("--watch")   ? &options.watch
                                                          : nullptr;
        if (!flag)
            return fail(QStringLiteral("unknown option '%1'").arg(name));
        if (hasValue)
            return fail(QStringLiteral("option '%1' takes no value").arg(name));
        *flag = true;
        return true;
    }

    bool valueOption(const QString &name, const QString &value)
    {
        if (name == QLatin1String("--format")) {
            formatGiven = true;
            const auto format = firmware::formatFromKeyword(value.toStdString());
            if (format)
                options.format = *format;
            return format
                       ? true
                       : fail(
                             QStringLiteral("--format takes hex, elf or bin, not '%1'").arg(value));
        }
        if (name == QLatin1String("--device")) {
            options.target.address = DeviceAddress::parse(value);
            return options.target.address
                       ? true
                       : fail(QStringLiteral("--device takes BUS/ADDRESS as lsusb shows them, "
                                             "such as 001/004, not '%1'")
                                  .arg(value));
        }
        if (name == QLatin1String("--port")) {
            const std::optional<QString> port = BoardSelector::parsePort(value);
            options.target.port = port.value_or(QString());
            return port ? true
                        : fail(QStringLiteral("--port takes the port path as the kernel names "
                                              "it, such as 1-1.2 (bus 1, hub port 1, port 2), "
                                              "not '%1'")
                                   .arg(value));
        }
        bool ok = false;
        options.count = value.toInt(&ok);
        return ok && options.count > 0
                   ? true
                   : fail(QStringLiteral("--count needs a whole number above 0, not '%1'")
                              .arg(value));
    }

    // "-q", and letters run together: "-qV".
    bool shortOptions(const QString &arg)
    {
        for (const QChar letter : arg.mid(1)) {
            if (letter == QLatin1Char('h'))
                help = true;
            else if (letter == QLatin1Char('V') || letter == QLatin1Char('v'))
                version = true;
            else if (letter == QLatin1Char('q'))
                options.quiet = true;
            else
                return fail(QStringLiteral("unknown option '-%1'").arg(letter));
        }
        return true;
    }

    bool waitValue(const QString &value)
    {
        bool ok = false;
        options.waitSeconds = value.toInt(&ok);
        if (ok && options.waitSeconds > 0 && options.waitSeconds <= kMaxWaitSeconds)
            return true;
        return fail(QStringLiteral("--wait=SECONDS needs a whole number of seconds from 1 to "
                                   "%1, not '%2'")
                        .arg(kMaxWaitSeconds)
                        .arg(value));
    }

    bool checkPositional(const QStringList &positional)
    {
        if (positional.isEmpty())
            return fail(QStringLiteral("no command given"));
        const auto command = commandNamed(positional.first());
        if (const auto *unknown = std::get_if<UsageError>(&command))
            return fail(unknown->message);
        options.command = std::get<Command>(command);
        const int files = options.command == Command::Probe ? 0 : 1;
        if (positional.size() - 1 < files)
            return fail(QStringLiteral("%1 needs a FILE").arg(positional.first()));
        if (positional.size() - 1 > files)
            return fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(files + 1)));
        if (files == 1)
            options.file = positional.at(1);
        if (files == 1 && options.file.isEmpty())
            return fail(QStringLiteral("the file name is empty (use - for standard input)"));
        return true;
    }

    bool checkCombination()
    {
        if (options.command != Command::Upload && waitGiven)
            return fail(QStringLiteral("--wait goes with upload only"));
        if (options.command != Command::Upload && options.all)
            return fail(QStringLiteral("--all goes with upload only"));
        if (options.command != Command::Probe && options.watch)
            return fail(QStringLiteral("--watch goes with probe only"));
        if (options.command != Command::Auto && options.count > 0)
            return fail(QStringLiteral("--count goes with auto only"));
        if (options.command == Command::Probe && formatGiven)
            return fail(QStringLiteral("--format goes with upload, auto and info"));
        if (options.command == Command::Info && options.target.address)
            return fail(QStringLiteral("--device goes with upload, probe and auto"));
        if (options.command == Command::Info && !options.target.port.isEmpty())
            return fail(QStringLiteral("--port goes with upload, probe and auto"));
        if (options.target.address && !options.target.port.isEmpty())
            return fail(QStringLiteral("--device and --port exclude each other"));
        if (options.all && options.target.address)
            return fail(QStringLiteral("--all and --device exclude each other"));
        if (options.all && !options.target.port.isEmpty())
            return fail(QStringLiteral("--all and --port exclude each other"));
        if (options.command == Command::Auto && options.file == QLatin1String("-"))
            return fail(QStringLiteral("auto follows a file on disk, not standard input"));
        return true;
    }

    Options options;
    bool help = false;
    bool version = false;
    bool waitGiven = false;
    bool formatGiven = false;
    std::optional<UsageError> error;
};

int runCommand(const Options &options, Console &console)
{
    switch (options.command) {
    case Command::Help:
        console.print(helpText());
        return Success;
    case Command::Version:
        console.print(QStringLiteral("vantrel-cli ") + QStringLiteral(VANTREL_VERSION));
        return Success;
    case Command::Info:
        return runInfo(options, console);
    case Command::Probe:
        return runProbe(options, console);
    case Command::Upload:
        return runUpload(options, console);
    case Command::Auto:
        return runAuto(options, console);
    }
    return Usage;
}

} // namespace

std::variant<Options, UsageError> parseCommandLine(const QStringList &arguments)
{
    return Parser().parse(arguments);
}

QString helpText()
{
    return QStringLiteral(
               "Usage: vantrel-cli [-q] [--json] upload FILE [--wait[=SECONDS]] [--all]\n"
               "                   [--device BUS/ADDR | --port PATH] [--format hex|elf|bin]\n"
               "       vantrel-cli [-q] [--json] auto FILE [--count N]\n"
               "                   [--device BUS/ADDR | --port PATH] [--format hex|elf|bin]\n"
               "       vantrel-cli [-q] [--json] probe [--watch] [--device BUS/ADDR | --port "
               "PATH]\n"
               "       vantrel-cli [-q] [--json] info FILE [--format hex|elf|bin]\n"
               "\n"
               "Uploads firmware to a USB HID bootloader (%1) as the Morwick Vantrel\n"
               "window does, for scripts, build systems and flashing benches.\n"
               "\n"
               "Commands:\n"
               "  upload FILE       Load the firmware file, send it and start the application.\n"
               "  auto FILE         Flashing bench: send every board that arrives in its\n"
               "                    bootloader the file's current image, once per arrival, and\n"
               "                    a waiting board a rebuilt file, until stopped.\n"
               "  probe             Tell whether a device is present and ready, and if not, why.\n"
               "  info FILE         Check the firmware file: size, usage, format, address\n"
               "                    ranges and the SHA-256 of the image.\n"
               "FILE is an Intel HEX file, an ELF file (as the compiler wrote it: flash\n"
               "segments by load address, AVR EEPROM and fuses left out) or a raw binary\n"
               "(.bin, from address 0), told apart by content; - reads standard input (not\n"
               "with auto).\n"
               "\n"
               "Options:\n"
               "  --wait            upload: wait for a device in its bootloader;\n"
               "                    --wait=SECONDS gives up after SECONDS.\n"
               "  --all             upload: send to every attached %1 device at once;\n"
               "                    a device's lines carry [bus/address].\n"
               "  --watch           probe: report arrivals and departures until stopped.\n"
               "  --device BUS/ADDR upload, auto, probe: only the board at this bus and\n"
               "                    address, as lsusb shows them (001/004): one enumeration,\n"
               "                    a board that resets comes back at another address.\n"
               "  --port PATH       upload, auto, probe: only the board on this USB port, as\n"
               "                    the kernel names it (1-1.2): the same board after a reset.\n"
               "  --count N         auto: exit after N successful uploads.\n"
               "  --format FORMAT   Read FILE as hex (Intel HEX), elf or bin (raw binary from\n"
               "                    address 0) whatever its content or name says.\n"
               "  -q, --quiet       Print only errors and the line with the result (auto: a\n"
               "                    line per board and upload, and the tally at the end).\n"
               "  --json            Write one JSON object per line instead (see vantrel-cli(1)).\n"
               "  -h, --help        Show this help.\n"
               "  -V, -v, --version Show the program version.\n"
               "\n"
               "Results go to standard output, errors to standard error. On a terminal an upload\n"
               "shows a progress line; elsewhere, or with TERM=dumb, the output is plain lines.\n"
               "%2\n"
               "\n"
               "Exit status:\n"
               "  0    success\n"
               "  1    probe: no device is present and ready\n"
               "  64   bad usage\n"
               "  65   the file is malformed, too large, holds no data, or is no firmware file\n"
               "  66   the file is missing or cannot be read\n"
               "  69   no device, the device is not ready, or --wait=SECONDS ran out\n"
               "  74   the upload failed (with --all: on at least one device), or standard\n"
               "       output could not be written (a full disk).")
        .arg(messages::deviceId(), messages::stoppingHelp());
}

int run(const QStringList &arguments)
{
    // A reader that goes away must not end the program between two transfers of an upload: the
    // failed write is noted, the device work ends as it would, and SIGPIPE comes only then.
#ifndef Q_OS_WIN
    std::signal(SIGPIPE, SIG_IGN);
#endif

    Console console;
    const auto parsed = parseCommandLine(arguments);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        console.message(error->message);
        console.message(QStringLiteral("try 'vantrel-cli --help'"));
        return Usage;
    }
    const Options &options = std::get<Options>(parsed);
    console.setQuiet(options.quiet);
    console.setJson(options.json);

    const int status = runCommand(options, console);
    // Every device has been let go by now: a command that a signal stopped ends by it.
    const int signal = InterruptNotifier::caught();
    const bool stoppedBySignal = signal != 0 && status == statusForSignal(signal);
    if (options.command != Command::Help && options.command != Command::Version)
        console.event(json::exit(status, stoppedBySignal ? signalName(signal) : QString()));
    const bool written = console.finishOutput();
    if (stoppedBySignal)
        dieBy(signal);
    // A signal that came while the last lines waited for a reader that had stopped reading.
    if (console.outputAbandoned())
        dieBy(InterruptNotifier::caught());
    // As any Unix tool whose reader has gone: quietly, by SIGPIPE.
    if (console.readerGone()) {
#ifdef Q_OS_WIN
        // Windows has no SIGPIPE: quietly, with the status of output that was not written.
        return OutputFailed;
#else
        dieBy(SIGPIPE);
#endif
    }
    return written ? status : OutputFailed;
}

} // namespace cli
