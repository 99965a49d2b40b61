// SPDX-License-Identifier: MIT
#pragma once

#include "firmware/filepath.h"
#include "firmware/firmwareformat.h"
#include "worker/devicelist.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace cli {

enum class Command
{
    Help,
    Version,
    Info,
    Probe,
    Upload,
    Auto,
};

struct Options
{
    Command command = Command::Help;
    firmware::NativePath file; // "-": standard input
    // --format: how FILE is read; Auto decides by its content and a .bin name.
    firmware::Format format = firmware::Format::Auto;
    bool wait = false;
    int waitSeconds = 0; // with wait: 0 waits for ever
    bool all = false;
    bool watch = false;
    BoardSelector target; // --device, --port: only this board
    int count = 0;        // auto --count: stop after this many uploads; 0 never
    bool quiet = false;
    bool json = false;
};

struct UsageError
{
    QString message; // lower case, without the program name
};

// `arguments` as QCoreApplication::arguments() gives them, program name first.
std::variant<Options, UsageError> parseCommandLine(const QStringList &arguments);

QString helpText();

// Parses `arguments`, runs the command and returns the exit status (see exitcode.h); a command
// stopped by a signal ends the process by that signal instead.
int run(const QStringList &arguments);

} // namespace cli
