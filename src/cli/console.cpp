// SPDX-License-Identifier: MIT
#include "cli/console.h"

#include "worker/messages.h"

#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace cli {

namespace {
constexpr int kBarWidth = 30;
// Back to the start of the line and erase it (ECMA-48 EL, "erase in line").
const char kEraseLine[] = "\r\x1b[K";

// A terminal that obeys cursor control: not a pipe or a file, and not one that says it is dumb
// (Emacs shells, some CI consoles) or says nothing at all.
bool cursorControl()
{
    const QByteArray term = qgetenv("TERM");
#ifdef Q_OS_WIN
    // Windows consoles set no TERM; one that takes VT sequences (Windows 10 and later) when
    // asked does cursor control. TERM=dumb still turns it off.
    DWORD mode = 0;
    const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(STDOUT_FILENO));
    if (term != "dumb" && GetConsoleMode(out, &mode))
        return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
#endif
    return ::isatty(STDOUT_FILENO) == 1 && !term.isEmpty() && term != "dumb";
}

// errno of a write to standard output that failed.
int writeError()
{
#ifdef Q_OS_WIN
    // A pipe whose reader has gone: the C runtime's errno for it is not always EPIPE.
    const DWORD error = GetLastError();
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)
        return EPIPE;
#endif
    return errno ? errno : EIO;
}
} // namespace

Console::Console() : Console(cursorControl()) {}

Console::Console(bool progressOnTerminal) : terminal(progressOnTerminal) {}

void Console::out(const QString &line)
{
    if (!quiet && !json)
        writeLine(stdout, line);
}

void Console::result(const QString &line)
{
    if (!json)
        writeLine(stdout, line);
}

void Console::err(const QString &line)
{
    writeLine(stderr, line);
}

void Console::message(const QString &text)
{
    writeLine(stderr, QStringLiteral("vantrel-cli: ") + text);
}

void Console::event(const QJsonObject &object)
{
    if (json)
        writeLine(stdout, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void Console::progress(const QString &status)
{
    if (!terminal || quiet || json || status == shown)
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

bool Console::readerGone() const
{
    return outError == EPIPE;
}

bool Console::finishOutput()
{
    clearProgress();
    errno = 0;
    if (!outError && std::fflush(stdout) != 0)
        outError = writeError();
    if (!outError)
        return true;
    // Whoever reads has all they wanted (`| head -1`): nothing to tell them, and nobody to tell.
    if (readerGone())
        return false;
    std::fprintf(stderr, "vantrel-cli: cannot write to standard output: %s\n",
                 std::strerror(outError));
    std::fflush(stderr);
    return false;
}

void Console::write(std::FILE *stream, const QByteArray &bytes)
{
    if (stream != stdout) {
        std::fputs(bytes.constData(), stream);
        std::fflush(stream);
        return;
    }
    // After the first failure nothing more goes there: the reader is gone or the disk is full.
    if (outError)
        return;
    errno = 0;
    if (std::fputs(bytes.constData(), stdout) == EOF || std::fflush(stdout) != 0) {
        outError = writeError();
        if (onOutputFailed)
            onOutputFailed();
    }
}

void Console::writeLine(std::FILE *stream, const QString &line)
{
    erase();
    write(stream, line.toLocal8Bit().append('\n'));
    draw();
}

void Console::erase()
{
    if (!shown.isEmpty())
        write(stdout, kEraseLine);
}

void Console::draw()
{
    if (!shown.isEmpty())
        write(stdout, shown.toLocal8Bit());
}

QString progressBar(const UploadProgress &progress)
{
    const int filled = progress.percent * kBarWidth / 100;
    return QStringLiteral("[%1%2] %3%  %4/%5")
        .arg(QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char('-')))
        .arg(progress.percent, 3)
        .arg(progress.bytes)
        .arg(messages::bytesText(progress.total));
}

} // namespace cli
