// SPDX-License-Identifier: MIT
#include "cli/optiontable.h"

#include "cli/commandline.h"

#include <QStringList>

#include <algorithm>
#include <string_view>

namespace cli {

// The table is built on the first call and then stays for the life of the program. It is const, so
// the pointers and references that findCommand() and commandOf() hand out into it remain good.
const std::vector<CommandRow> &commandTable()
{
    // In the order of the usage lines and the help.
    static const std::vector<CommandRow> table = {
        {Command::Upload, UploadBit, "upload", true,
         "Load the firmware file, send it and start the application."},
        {Command::Auto, AutoBit, "auto", true,
         "Flashing bench: send every board that arrives in its\n"
         "bootloader the file's current image, once per arrival, and\n"
         "a waiting board a rebuilt file, until stopped."},
        {Command::Probe, ProbeBit, "probe", false,
         "Tell whether a device is present and ready, and if not, why."},
        {Command::Info, InfoBit, "info", true,
         "Check the firmware file: size, usage, format, address\n"
         "ranges and the SHA-256 of the image."},
    };
    return table;
}

// An exclusion stands on one row of a pair only: --device lists Port while the list of --port is
// empty, and --all lists both. Looking at the row of --port alone therefore does not show the
// conflict. The help texts are handed out as they stand here, with the %1 in that of --all still
// to be filled.
const std::vector<OptionRow> &optionTable()
{
    // In the order of the help. One row a line or two, as a table reads.
    // clang-format off
    static const std::vector<OptionRow> table = {
        {OptionId::Wait, "--wait", "", ValueKind::Joined, "SECONDS", UploadBit, {},
         "wait for a device in its bootloader;\n"
         "--wait=SECONDS gives up after SECONDS."},
        {OptionId::All, "--all", "", ValueKind::None, "", UploadBit,
         {OptionId::Device, OptionId::Port},
         "send to every attached %1 device at once;\n"
         "a device's lines carry [bus/address]."},
        {OptionId::Watch, "--watch", "", ValueKind::None, "", ProbeBit, {},
         "report arrivals and departures until stopped."},
        {OptionId::Device, "--device", "", ValueKind::Required, "BUS/ADDR",
         UploadBit | AutoBit | ProbeBit, {OptionId::Port},
         "only the board at this bus and\n"
         "address, as lsusb shows them (001/004): one enumeration,\n"
         "a board that resets comes back at another address."},
        {OptionId::Port, "--port", "", ValueKind::Required, "PATH",
         UploadBit | AutoBit | ProbeBit, {},
         "only the board on this USB port, as\n"
         "the kernel names it (1-1.2): the same board after a reset."},
        {OptionId::Count, "--count", "", ValueKind::Required, "N", AutoBit, {},
         "exit after N successful uploads."},
        {OptionId::Format, "--format", "", ValueKind::Required, "FORMAT",
         UploadBit | AutoBit | InfoBit, {},
         "Read FILE as hex (Intel HEX), elf or bin (raw binary from\n"
         "address 0) whatever its content or name says."},
        {OptionId::Quiet, "--quiet", "q", ValueKind::None, "", AnyCommand, {},
         "Print only errors and the line with the result (auto: a\n"
         "line per board and upload, and the tally at the end)."},
        {OptionId::Json, "--json", "", ValueKind::None, "", AnyCommand, {},
         "Write one JSON object per line instead (see vantrel-cli(1))."},
        {OptionId::Help, "--help", "h", ValueKind::None, "", 0, {},
         "Show this help."},
        {OptionId::Version, "--version", "Vv", ValueKind::None, "", 0, {},
         "Show the program version."},
    };
    // clang-format on
    return table;
}

// Matches the whole name, case included, with no abbreviations: "upload" is found, "up" and
// "Upload" give null.
const CommandRow *findCommand(const QString &name)
{
    const auto &table = commandTable();
    const auto found = std::find_if(table.begin(), table.end(), [&name](const CommandRow &c) {
        return name == QLatin1String(c.name);
    });
    return found == table.end() ? nullptr : &*found;
}

// The command must have a row in the table: the search result is dereferenced without a test for
// the end. A new Command value needs its row before it is passed here.
const CommandRow &commandOf(Command command)
{
    const auto &table = commandTable();
    return *std::find_if(table.begin(), table.end(),
                         [command](const CommandRow &c) { return c.command == command; });
}

// The same rule as for commandOf(): each OptionId needs its row, as there is no result for a
// missing one.
const OptionRow &optionOf(OptionId id)
{
    const auto &table = optionTable();
    return *std::find_if(table.begin(), table.end(),
                         [id](const OptionRow &o) { return o.id == id; });
}

// The dashes belong to the name and a value does not: "--wait" is found, "wait" and "--wait=30"
// give null, so a joined value has to be split off before the call.
const OptionRow *findOption(const QString &name)
{
    const auto &table = optionTable();
    const auto found = std::find_if(table.begin(), table.end(), [&name](const OptionRow &o) {
        return name == QLatin1String(o.name);
    });
    return found == table.end() ? nullptr : &*found;
}

const OptionRow *findLetter(QChar letter)
{
    const auto &table = optionTable();
    const auto found = std::find_if(table.begin(), table.end(), [letter](const OptionRow &o) {
        // The range test comes before the narrowing to char, which would keep only the low byte:
        // U+0171 would turn into 0x71, 'q', and be taken for --quiet. A row with no letters never
        // matches, and "Vv" matches either case.
        return letter.unicode() < 0x80 &&
               std::string_view(o.letters).find(char(letter.unicode())) != std::string_view::npos;
    });
    return found == table.end() ? nullptr : &*found;
}

QStringList commandNames(unsigned bits)
{
    QStringList names;
    // Walking the table, not the bits, gives the table's order. For --format the bits are 1 + 2 +
    // 8 = 11, which gives upload, auto, info; 0 gives an empty list.
    for (const CommandRow &c : commandTable())
        if (bits & c.bit)
            names << QLatin1String(c.name);
    return names;
}

} // namespace cli
