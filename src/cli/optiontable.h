// SPDX-License-Identifier: MIT
#pragma once

// The commands and options of vantrel-cli, once: the parser, the check of which command takes
// which option, the usage lines and the help all read these tables.
#include <QString>

#include <vector>

namespace cli {

enum class Command;

enum class OptionId
{
    Wait,
    All,
    Watch,
    Device,
    Port,
    Count,
    Format,
    Quiet,
    Json,
    Help,
    Version,
};

// Which commands take an option, as bits.
enum CommandBit : unsigned
{
    UploadBit = 1,
    AutoBit = 2,
    ProbeBit = 4,
    InfoBit = 8,
    AnyCommand = UploadBit | AutoBit | ProbeBit | InfoBit,
};

struct CommandRow
{
    Command command;
    unsigned bit;
    const char *name; // "upload"
    bool takesFile;
    const char *help; // lines after the name column, '\n' between
};

enum class ValueKind
{
    None,     // a flag
    Required, // --device 001/004 or --device=001/004
    Joined,   // may have one, only after '=': --wait or --wait=30
};

struct OptionRow
{
    OptionId id;
    const char *name;    // "--device"
    const char *letters; // its short forms, such as "Vv"; "" for none
    ValueKind value;
    const char *valueName; // "BUS/ADDR"
    // The commands that take it; 0: it stands for a command itself (--help, --version).
    unsigned commands;
    // Given with this one, these are refused; in the usage lines an option and one it excludes
    // that go with the same commands share a bracket.
    std::vector<OptionId> excludes;
    // Lines after the name column, '\n' between. An option that goes with some commands only,
    // other than every command that reads FILE, has their names put first.
    const char *help;
};

const std::vector<CommandRow> &commandTable();
const std::vector<OptionRow> &optionTable();

const CommandRow *findCommand(const QString &name);
const CommandRow &commandOf(Command command);
const OptionRow &optionOf(OptionId id);
// By its long name ("--device") or a letter of its short form.
const OptionRow *findOption(const QString &name);
const OptionRow *findLetter(QChar letter);

// The names of the commands in `bits`, in the order of the usage lines: "upload, auto, probe".
QStringList commandNames(unsigned bits);

} // namespace cli
