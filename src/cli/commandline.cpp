#include "cli/commandline.h"

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"

#include <QCommandLineParser>

namespace cli {

namespace {

// QCommandLineParser has no option with an optional value: a bare --wait becomes this.
const QString kWaitForever = QStringLiteral("forever");

UsageError usage(const QString &message)
{
    return UsageError{message};
}

std::variant<Command, UsageError> commandNamed(const QString &name)
{
    if (name == QLatin1String("upload"))
        return Command::Upload;
    if (name == QLatin1String("probe"))
        return Command::Probe;
    if (name == QLatin1String("info"))
        return Command::Info;
    return usage(QStringLiteral("unknown command '%1'").arg(name));
}

} // namespace

std::variant<Options, UsageError> parseCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")}, QString());
    const QCommandLineOption wait(QStringLiteral("wait"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption all(QStringLiteral("all"), QString());
    const QCommandLineOption watch(QStringLiteral("watch"), QString());
    parser.addOptions({help, version, wait, all, watch});
    parser.addPositionalArgument(QStringLiteral("command"), QString());

    QStringList args = arguments;
    for (int i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--wait"))
            args[i] = QStringLiteral("--wait=") + kWaitForever;
        else if (args.at(i) == QLatin1String("--"))
            break;
    }
    if (!parser.parse(args))
        return usage(parser.errorText());

    Options options;
    if (parser.isSet(help)) {
        options.command = Command::Help;
        return options;
    }
    if (parser.isSet(version)) {
        options.command = Command::Version;
        return options;
    }

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage(QStringLiteral("no command given"));
    const auto command = commandNamed(positional.first());
    if (const auto *error = std::get_if<UsageError>(&command))
        return *error;
    options.command = std::get<Command>(command);
    const QString name = positional.first();

    const int files = options.command == Command::Probe ? 0 : 1;
    if (positional.size() - 1 < files)
        return usage(QStringLiteral("%1 needs a FILE").arg(name));
    if (positional.size() - 1 > files)
        return usage(QStringLiteral("unexpected argument '%1'").arg(positional.at(files + 1)));
    if (files == 1)
        options.file = positional.at(1);

    const bool upload = options.command == Command::Upload;
    if (!upload && (parser.isSet(wait) || parser.isSet(all)))
        return usage(QStringLiteral("--wait and --all go with upload only"));
    if (options.command != Command::Probe && parser.isSet(watch))
        return usage(QStringLiteral("--watch goes with probe only"));

    options.all = parser.isSet(all);
    options.watch = parser.isSet(watch);
    options.wait = parser.isSet(wait);
    if (options.wait) {
        const QString value = parser.value(wait);
        bool ok = value == kWaitForever;
        if (!ok) {
            options.waitSeconds = value.toInt(&ok);
            ok = ok && options.waitSeconds > 0;
        }
        if (!ok)
            return usage(QStringLiteral("--wait=SECONDS needs a whole number of seconds above "
                                        "0, not '%1'")
                             .arg(value));
    }
    return options;
}

QString helpText()
{
    return QStringLiteral(
        "Usage: vantrel-cli upload FILE [--wait[=SECONDS]] [--all]\n"
        "       vantrel-cli probe [--watch]\n"
        "       vantrel-cli info FILE\n"
        "\n"
        "Uploads firmware to a USB HID bootloader (03EB:2067) as the Morwick Vantrel\n"
        "window does, for scripts, build systems and flashing benches.\n"
        "\n"
        "Commands:\n"
        "  upload FILE       Load the Intel HEX file, send it and start the application.\n"
        "  probe             Tell whether a device is present and ready.\n"
        "  info FILE         Check the Intel HEX file: size, usage, address ranges and\n"
        "                    the SHA-256 of the image.\n"
        "\n"
        "Options:\n"
        "  --wait            upload: wait for a device in its bootloader, probing once a\n"
        "                    second; --wait=SECONDS gives up after SECONDS.\n"
        "  --all             upload: send to every attached 03EB:2067 device at once, one\n"
        "                    worker each; lines start with [bus/address].\n"
        "  --watch           probe: report arrivals and departures until Ctrl-C.\n"
        "  -h, --help        Show this help.\n"
        "  -v, --version     Show the program version.\n"
        "\n"
        "Results go to standard output, errors to standard error. On a terminal an upload\n"
        "shows a progress line; elsewhere the output is plain lines.\n"
        "Ctrl-C stops an upload after the current transfer, and the application is not\n"
        "started.\n"
        "\n"
        "Exit status:\n"
        "  0    success\n"
        "  1    probe: no device is present and ready\n"
        "  64   bad usage\n"
        "  65   the HEX file cannot be read or is malformed\n"
        "  69   no device, the device is not ready, or --wait=SECONDS ran out\n"
        "  74   the upload failed (with --all: on at least one device)\n"
        "  130  interrupted by Ctrl-C");
}

int run(const QStringList &arguments)
{
    Console console;
    const auto parsed = parseCommandLine(arguments);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        console.err(QStringLiteral("vantrel-cli: ") + error->message);
        console.err(QStringLiteral("Try 'vantrel-cli --help'."));
        return Usage;
    }
    const Options &options = std::get<Options>(parsed);
    switch (options.command) {
    case Command::Help:
        console.out(helpText());
        return Success;
    case Command::Version:
        console.out(QStringLiteral("Morwick Vantrel version ") + QStringLiteral(VANTREL_VERSION));
        return Success;
    case Command::Info:
        return runInfo(options, console);
    case Command::Probe:
        return runProbe(options, console);
    case Command::Upload:
        return runUpload(options, console);
    }
    return Usage;
}

} // namespace cli
