// SPDX-License-Identifier: MIT
#include "cli/commandline.h"

#include "cli/brokenpipe.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "cli/interruptnotifier.h"
#include "cli/optiontable.h"
#include "words/jsonevents.h"
#include "words/messages.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

namespace cli {

namespace {

// QTimer counts milliseconds in an int.
constexpr int kMaxWaitSeconds = std::numeric_limits<int>::max() / 1000;

// Wider than the whole number --wait accepts: "1.5" and "-5" count too, so "--wait 1.5" gets the
// hint about '=' instead of 1.5 being read as a file name.
bool isNumber(const QString &text)
{
    bool ok = false;
    text.toDouble(&ok);
    return ok;
}

// "upload only", "upload, auto and info".
QString goesWith(unsigned commands)
{
    // The list must hold at least one name, since takeLast() needs an entry. An option whose mask
    // names no command must therefore not get this far; --help and --version do not, because
    // parse() returns for them before the combinations are checked.
    QStringList names = commandNames(commands);
    if (names.size() == 1)
        return names.first() + QStringLiteral(" only");
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Flags and options are read here rather than by QCommandLineParser so that every message is
// ours and --wait can take its value only with '='.
class Parser
{
public:
    // Sorts the arguments into options and positionals, stopping at the first bad option, and only
    // then checks what was collected. The order of the options and the command on the line
    // therefore does not matter: "-q upload a.hex" and "upload a.hex -q" give the same result.
    std::variant<Options, UsageError> parse(const QStringList &arguments)
    {
        QStringList positional;
        bool optionsEnd = false;
        // Starts at 1 because argument 0 is the program's own name. longOption() may move i on
        // past a value it has used.
        for (int i = 1; i < arguments.size(); ++i) {
            const QString &arg = arguments.at(i);
            // A lone "-" is positional, as it stands for standard input. So is an empty argument,
            // which checkPositional() refuses later. After "--" a file name may begin with a dash.
            if (optionsEnd || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
                positional << arg;
            } else if (arg == QLatin1String("--")) {
                optionsEnd = true;
            } else if (arg.startsWith(QLatin1String("--"))) {
                const QString next = i + 1 < arguments.size() ? arguments.at(i + 1) : QString();
                if (!longOption(arg, i + 1 < arguments.size() ? &next : nullptr, i))
                    return *error;
            } else if (!shortOptions(arg)) {
                return *error;
            }
        }
        // Asked for before the positionals are checked, so "--help" works without a command or
        // with a wrong one. An unknown option still wins, having ended the loop above. With both
        // --help and --version given, help is shown.
        if (has(OptionId::Help)) {
            options.command = Command::Help;
            return options;
        }
        if (has(OptionId::Version)) {
            options.command = Command::Version;
            return options;
        }
        // The order matters: checkPositional() sets options.command and options.file, which
        // checkCombination() reads. The && keeps the second from running on a command that was not
        // recognised.
        if (!checkPositional(positional) || !checkCombination())
            return *error;
        return options;
    }

private:
    // Returns false so that a check can note its message and give up in one statement. parse()
    // dereferences error as soon as a step returns false, so a new check has to fail through here
    // and not with a bare false.
    bool fail(const QString &message)
    {
        error = UsageError{message};
        return false;
    }

    // `next`: the argument after this one, if any; `i` moves past it when it is the value.
    bool longOption(const QString &arg, const QString *next, int &i)
    {
        const int equals = arg.indexOf(QLatin1Char('='));
        // Without '=' the index is -1, and left(-1) gives the whole string. "--wait=30" has its
        // '=' at 6: the name is "--wait" and the value, from 7 on, "30".
        const QString name = arg.left(equals);
        const bool joined = equals >= 0;
        const OptionRow *row = findOption(name);
        if (!row)
            return fail(QStringLiteral("unknown option '%1'").arg(name));
        switch (row->value) {
        case ValueKind::None:
            if (joined)
                return fail(QStringLiteral("option '%1' takes no value").arg(name));
            // A null string stands for "no value given", which take() can tell from the empty one
            // of "--wait=".
            return take(*row, QString());
        case ValueKind::Joined:
            // "--wait 30" would take 30 for a file name: say how instead.
            if (!joined && next && isNumber(*next))
                return fail(QStringLiteral("%1 takes its value as %1=%2")
                                .arg(name, QLatin1String(row->valueName)));
            return take(*row, joined ? arg.mid(equals + 1) : QString());
        case ValueKind::Required:
            if (joined)
                return take(*row, arg.mid(equals + 1));
            // Whatever follows is the value, even with a leading dash: "--count -5" reads -5 and
            // is refused for its range, not as an unknown option.
            if (!next)
                return fail(QStringLiteral("%1 needs a value").arg(name));
            // Steps parse()'s loop over the value, which would otherwise be read again as a
            // positional argument.
            ++i;
            return take(*row, *next);
        }
        return false;
    }

    // "-q", and letters run together: "-qV".
    bool shortOptions(const QString &arg)
    {
        // mid(1) drops the dash. A lone "-" does not come here, so there is at least one letter.
        // Each is looked up by itself and passed on without a value.
        for (const QChar letter : arg.mid(1)) {
            const OptionRow *row = findLetter(letter);
            if (!row)
                return fail(QStringLiteral("unknown option '-%1'").arg(letter));
            take(*row, QString());
        }
        return true;
    }

    // Notes the option as given and reads its value (empty for a flag, or --wait alone).
    bool take(const OptionRow &row, const QString &value)
    {
        // Noted before the value is read. An option given twice is noted once, and its later value
        // replaces the earlier one.
        given.insert(row.id);
        switch (row.id) {
        case OptionId::Wait:
            options.wait = true;
            // Null is --wait alone, with no limit read. An empty value, from "--wait=", is not
            // null and goes to waitValue(), which refuses it. "--wait=30 --wait" keeps the 30.
            return value.isNull() || waitValue(value);
        case OptionId::All:
            options.all = true;
            return true;
        case OptionId::Watch:
            options.watch = true;
            return true;
        case OptionId::Quiet:
            options.quiet = true;
            return true;
        case OptionId::Json:
            options.json = true;
            return true;
        case OptionId::Help:
        case OptionId::Version:
            return true;
        case OptionId::Format:
            return formatValue(value);
        case OptionId::Device:
            // An unreadable value leaves the address unset, which is what the test below relies
            // on. The half-filled options do not get out: parse() then returns the error alone.
            options.target.address = DeviceAddress::parse(value);
            return options.target.address
                       ? true
                       : fail(QStringLiteral("--device takes BUS/ADDRESS as lsusb shows them, "
                                             "such as 001/004, not '%1'")
                                  .arg(value));
        case OptionId::Port: {
            const std::optional<QString> port = BoardSelector::parsePort(value);
            options.target.port = port.value_or(QString());
            return port ? true
                        : fail(QStringLiteral("--port takes the port path as the kernel names "
                                              "it, such as 1-1.2 (bus 1, hub port 1, port 2), "
                                              "not '%1'")
                                   .arg(value));
        }
        case OptionId::Count: {
            bool ok = false;
            // toInt() clears ok for text that is no number and for one too large for an int, so
            // neither passes as a count; zero and negative numbers fall to the range test.
            options.count = value.toInt(&ok);
            return ok && options.count > 0
                       ? true
                       : fail(QStringLiteral("--count needs a whole number above 0, not '%1'")
                                  .arg(value));
        }
        }
        return false;
    }

    bool formatValue(const QString &value)
    {
        // An unknown keyword leaves options.format as it was. The message passes both texts in one
        // arg() call, so a "%1" typed by the user is shown as typed and not filled in.
        const auto format = firmware::formatFromKeyword(value.toStdString());
        if (format)
            options.format = *format;
        return format ? true
                      : fail(QStringLiteral("--format takes %1, not '%2'")
                                 .arg(QString::fromStdString(firmware::keywordList(", ", " or ")),
                                      value));
    }

    bool waitValue(const QString &value)
    {
        bool ok = false;
        // The upper limit is 2147483: a thousand times that is 2147483000, which still fits an
        // int, while 2147484 seconds would overflow it. 3000000000 does not even convert, and ends
        // in the same message.
        options.waitSeconds = value.toInt(&ok);
        if (ok && options.waitSeconds > 0 && options.waitSeconds <= kMaxWaitSeconds)
            return true;
        // The user's text is filled in last: filled in first, a "%1" inside it could be taken for
        // a place marker by the next arg().
        return fail(QStringLiteral("--wait=SECONDS needs a whole number of seconds from 1 to "
                                   "%1, not '%2'")
                        .arg(kMaxWaitSeconds)
                        .arg(value));
    }

    bool checkPositional(const QStringList &positional)
    {
        if (positional.isEmpty())
            return fail(QStringLiteral("no command given"));
        const CommandRow *command = findCommand(positional.first());
        if (!command)
            return fail(QStringLiteral("unknown command '%1'").arg(positional.first()));
        options.command = command->command;
        // The number of arguments the command must have after its name: exactly one or none. For
        // "upload a.hex b.hex" there are two against one, and the message names the argument at
        // index 2, b.hex.
        const int files = command->takesFile ? 1 : 0;
        if (positional.size() - 1 < files)
            return fail(QStringLiteral("%1 needs a FILE").arg(positional.first()));
        if (positional.size() - 1 > files)
            return fail(QStringLiteral("unexpected argument '%1'").arg(positional.at(files + 1)));
        if (files == 1)
            options.file = firmware::NativePath::fromPath(positional.at(1));
        // An empty argument, such as a quoted shell variable that is not set, counts as present
        // above and has to be caught here.
        if (files == 1 && options.file.isEmpty())
            return fail(QStringLiteral("the file name is empty (use - for standard input)"));
        return true;
    }

    bool checkCombination()
    {
        // The bit of the chosen command, tested against each given option's mask. An option for
        // every command skips the test. With several misplaced options, the first in table order
        // is reported, not the first typed.
        const unsigned command = commandOf(options.command).bit;
        for (const OptionRow &row : optionTable())
            if (has(row.id) && row.commands != AnyCommand && !(row.commands & command))
                return fail(QStringLiteral("%1 goes with %2")
                                .arg(QLatin1String(row.name), goesWith(row.commands)));
        // Every row is visited, so it is enough for one of the two options to list the other.
        for (const OptionRow &row : optionTable())
            for (const OptionId other : row.excludes)
                if (has(row.id) && has(other))
                    return fail(
                        QStringLiteral("%1 and %2 exclude each other")
                            .arg(QLatin1String(row.name), QLatin1String(optionOf(other).name)));
        if (options.command == Command::Auto && isStandardInput(options.file))
            return fail(QStringLiteral("auto follows a file on disk, not standard input"));
        return true;
    }

    bool has(OptionId id) const { return given.count(id) > 0; }

    Options options;
    // Kept beside options because a field holding its default does not show whether its option was
    // typed, and the combination checks need to know that.
    std::set<OptionId> given;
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
    // A new Parser for each call, since options, given and error build up while parsing and must
    // not carry over.
    return Parser().parse(arguments);
}

namespace {

constexpr int kHelpWidth = 80;
constexpr int kNameColumn = 18; // the texts start after it and a space: at column 20

// "BUS/ADDR"; for --format its keywords, "hex|elf|bin".
QString valueText(const OptionRow &row)
{
    // The keywords come from the firmware code that also reads them, so the usage line follows a
    // format added there.
    return row.id == OptionId::Format ? QString::fromStdString(firmware::keywordList("|", "|"))
                                      : QLatin1String(row.valueName);
}

// "[--device BUS/ADDR | --port PATH]": an option, and one it excludes that goes with the same
// commands, in one bracket.
QString synopsisItem(const OptionRow &row)
{
    QString item = QLatin1String(row.name);
    if (row.value == ValueKind::Joined)
        item += QStringLiteral("[=%1]").arg(QLatin1String(row.valueName));
    else if (row.value == ValueKind::Required)
        item += QLatin1Char(' ') + valueText(row);
    // An option for every command is shortened to its first letter, "-q" for --quiet, replacing
    // the name and any value built above. letters is an empty string, not null, for a row without
    // one.
    if (*row.letters && row.commands == AnyCommand)
        item = QStringLiteral("-") + QLatin1Char(row.letters[0]);
    return item;
}

// The usage lines of one command: options for every command, the command, FILE, its own
// options, then those it shares with other commands; wrapped under the program's name.
QString synopsis(const CommandRow &command, bool first)
{
    QStringList items;
    for (const OptionRow &row : optionTable())
        if (row.commands == AnyCommand)
            items << QStringLiteral("[%1]").arg(synopsisItem(row));
    items << QLatin1String(command.name);
    if (command.takesFile)
        items << QStringLiteral("FILE");
    // Options already shown as the second half of an earlier bracket. Two options that exclude
    // each other would otherwise appear twice, once from each row.
    std::vector<OptionId> joined;
    // The first pass takes the options whose mask is this command's bit alone, the second those
    // whose mask has further bits.
    for (const bool own : {true, false}) {
        for (const OptionRow &row : optionTable()) {
            const bool takes = row.commands != AnyCommand && (row.commands & command.bit);
            const bool only = row.commands == command.bit;
            if (!takes || only != own ||
                std::find(joined.begin(), joined.end(), row.id) != joined.end())
                continue;
            QString item = synopsisItem(row);
            for (const OptionId other : row.excludes) {
                const OptionRow &partner = optionOf(other);
                // With a different mask the two stay in separate brackets: the partner may not
                // belong to this command at all.
                if (partner.commands == row.commands) {
                    item += QStringLiteral(" | ") + synopsisItem(partner);
                    joined.push_back(other);
                }
            }
            items << QStringLiteral("[%1]").arg(item);
        }
    }
    const QString program = QStringLiteral("vantrel-cli");
    QString text = (first ? QStringLiteral("Usage: ") : QStringLiteral("       ")) + program;
    // Seven characters for "Usage: ", eleven for the name and one space: wrapped items start after
    // 19 blanks, under the first item.
    const QString indent(QStringLiteral("Usage: ").size() + program.size() + 1, QLatin1Char(' '));
    int lineStart = 0;
    for (const QString &item : items) {
        // Counts the current line, a space and the item: 70 characters and an item of 9 make 80
        // and stay, an item of 10 wraps. An item is not split, so one longer than 61 runs past the
        // width even on its own line.
        if (text.size() - lineStart + 1 + item.size() > kHelpWidth) {
            // One past the present end, to leave out the line break added next.
            lineStart = text.size() + 1;
            text += QLatin1Char('\n') + indent + item;
        } else {
            text += QLatin1Char(' ') + item;
        }
    }
    return text + QLatin1Char('\n');
}

// "  --device BUS/ADDR " and the lines of its text, those after the first under it.
QString helpRow(const QString &label, const QString &text)
{
    // Two blanks, a label padded to 17 and a space make the same 20 columns as this indent.
    // "--device BUS/ADDR" is exactly 17. A longer label is not cut; it pushes only its first line
    // to the right.
    const QString indent(kNameColumn + 2, QLatin1Char(' '));
    return QStringLiteral("  ") + label.leftJustified(kNameColumn - 1) + QLatin1Char(' ') +
           text.split(QLatin1Char('\n')).join(QLatin1Char('\n') + indent) + QLatin1Char('\n');
}

QString optionHelp(const OptionRow &row)
{
    QString label;
    for (const char *letter = row.letters; *letter; ++letter)
        label += QStringLiteral("-") + QLatin1Char(*letter) + QStringLiteral(", ");
    label += QLatin1String(row.name);
    // Only a required value is part of the label; the optional one of --wait shows in the usage
    // lines, as "[=SECONDS]".
    if (row.value == ValueKind::Required)
        label += QLatin1Char(' ') + QLatin1String(row.valueName);
    // An option for some commands names them, unless they are those that read FILE.
    unsigned fileCommands = 0;
    for (const CommandRow &command : commandTable())
        fileCommands |= command.takesFile ? command.bit : 0;
    QString text = QLatin1String(row.help);
    // A mask of 0 names no command and would leave a bare ": " in front of the text.
    if (row.commands != 0 && row.commands != AnyCommand && row.commands != fileCommands)
        text = commandNames(row.commands).join(QStringLiteral(", ")) + QStringLiteral(": ") + text;
    return helpRow(label, text);
}

} // namespace

QString helpText()
{
    QString text;
    // text is empty only for the first command, so "Usage:" is printed once and the other commands
    // line up below it.
    for (const CommandRow &command : commandTable())
        text += synopsis(command, text.isEmpty());
    text += QStringLiteral("\n"
                           "Uploads firmware to a USB HID bootloader (%1) as the Morwick Vantrel\n"
                           "window does, for scripts, build systems and flashing benches.\n"
                           "\n"
                           "Commands:\n");
    for (const CommandRow &command : commandTable())
        text += helpRow(QLatin1String(command.name) +
                            (command.takesFile ? QStringLiteral(" FILE") : QString()),
                        QLatin1String(command.help));
    text += QStringLiteral(
        "FILE is an Intel HEX file, an ELF file (as the compiler wrote it: flash\n"
        "segments by load address, AVR EEPROM and fuses left out) or a raw binary\n"
        "(.bin, from address 0), told apart by content; - reads standard input (not\n"
        "with auto).\n"
        "\n"
        "Options:\n");
    for (const OptionRow &row : optionTable())
        text += optionHelp(row);
    text += QStringLiteral(
        "\n"
        "Results go to standard output, errors to standard error. On a terminal an upload\n"
        "shows a progress line; elsewhere, or with TERM=dumb, the output is plain lines.\n");
    // What stops an upload differs between the systems.
    text += messages::stoppingHelp() + QLatin1Char('\n');
    text += QStringLiteral(
        "\n"
        "Exit status:\n"
        "  0    success\n"
        "  1    probe: no device is present and ready\n"
        "  64   bad usage\n"
        "  65   the file is malformed, too large, holds no data, or is no firmware file\n"
        "  66   the file is missing or cannot be read\n"
        "  69   no device, the device is not ready, or --wait=SECONDS ran out\n"
        "  74   the upload failed (with --all: on at least one device), or standard\n"
        "       output could not be written (a full disk).");
    // Filled in after everything is joined, so a %1 in a help text from the tables is replaced as
    // well.
    return text.arg(messages::deviceId());
}

int run(const QStringList &arguments)
{
    // SIGPIPE comes only once the device work has ended.
    holdBrokenPipe();

    Console console;
    const auto parsed = parseCommandLine(arguments);
    if (const auto *error = std::get_if<UsageError>(&parsed)) {
        // The console has not yet been told of --quiet or --json, so a usage error is reported the
        // same way with or without them. No exit event follows it.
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
    // Both conditions are needed: a signal may be caught while the command still ends with a
    // status of its own, and that status is then kept.
    const bool stoppedBySignal = signal != 0 && status == statusForSignal(signal);
    if (options.command != Command::Help && options.command != Command::Version)
        console.event(json::exit(status, stoppedBySignal ? signalName(signal) : QString()));
    // Must come before dieBy(), which does not return: output still waiting would be lost with the
    // process.
    const bool written = console.finishOutput();
    if (stoppedBySignal)
        dieBy(signal);
    // A signal that came while the last lines waited for a reader that had stopped reading.
    if (console.outputAbandoned())
        dieBy(InterruptNotifier::caught());
    // Comes after the signals, so that a program stopped by one ends by that signal even if its
    // reader has gone too.
    if (console.readerGone())
        return endForGoneReader();
    // Output that was not written outweighs the command's own status, so a script does not take a
    // cut-off result for success.
    return written ? status : OutputFailed;
}

} // namespace cli
