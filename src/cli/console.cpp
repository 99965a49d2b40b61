#include "cli/console.h"

#include <unistd.h>

namespace cli {

namespace {
constexpr int kBarWidth = 30;
// Back to the start of the line and erase it (ECMA-48 EL, "erase in line").
const char kEraseLine[] = "\r\x1b[K";
} // namespace

Console::Console() : Console(::isatty(STDOUT_FILENO) == 1) {}

Console::Console(bool progressOnTerminal) : terminal(progressOnTerminal) {}

void Console::write(std::FILE *stream, const QString &line)
{
    erase();
    std::fputs(line.toLocal8Bit().append('\n').constData(), stream);
    std::fflush(stream);
    draw();
}

void Console::progress(const QString &status)
{
    if (!terminal || status == shown)
        return;
    erase();
    shown = status;
    draw();
}

void Console::clearProgress()
{
    erase();
    shown.clear();
}

void Console::erase()
{
    if (shown.isEmpty())
        return;
    std::fputs(kEraseLine, stdout);
    std::fflush(stdout);
}

void Console::draw()
{
    if (shown.isEmpty())
        return;
    std::fputs(shown.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

QString progressBar(qint64 bytes, qint64 total)
{
    const qint64 percent = total > 0 ? bytes * 100 / total : 100;
    const int filled = int(percent * kBarWidth / 100);
    return QStringLiteral("[%1%2] %3%  %4/%5 bytes")
        .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('-')))
        .arg(percent, 3)
        .arg(bytes)
        .arg(total);
}

} // namespace cli
