#pragma once

#include <QString>
#include <QStringList>

#include <variant>

namespace cli {

enum class Command
{
    Help,
    Version,
    Info,
    Probe,
    Upload,
};

struct Options
{
    Command command = Command::Help;
    QString file;
    bool wait = false;
    int waitSeconds = 0; // with wait: 0 waits for ever
    bool all = false;
    bool watch = false;
};

struct UsageError
{
    QString message;
};

// `arguments` as QCoreApplication::arguments() gives them, program name first.
std::variant<Options, UsageError> parseCommandLine(const QStringList &arguments);

QString helpText();

// Parses `arguments`, runs the command and returns the exit status (see exitcode.h).
int run(const QStringList &arguments);

} // namespace cli
