// SPDX-License-Identifier: MIT
#include "cli/console.h"

#include "words/messages.h"

#include "cli/interruptnotifier.h"
#include "cli/outputstream.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <cstring>
#include <unistd.h>

namespace cli {

namespace {
constexpr int kBarWidth = 30;
// After a signal, how long the last lines may wait for a reader that has stopped reading.
constexpr qint64 kSignalDrainMs = 300;
// Back to the start of the line and erase it (ECMA-48 EL, "erase in line").
const char kEraseLine[] = "\r\x1b[K";
} // namespace

Console::Console() : Console(stream::cursorControl()) {}

Console::Console(bool progressOnTerminal) : terminal(progressOnTerminal)
{
    // Later failures of standard output, found as its reader makes room.
    queue.setOnFailed([this](int fd, int error) {
        if (fd == STDOUT_FILENO)
            failed(error);
    });
}

void Console::print(const QString &text)
{
    writeLine(STDOUT_FILENO, text);
}

void Console::out(const QString &line)
{
    if (!quiet && !json)
        writeLine(STDOUT_FILENO, line);
}

void Console::result(const QString &line)
{
    if (!json)
        writeLine(STDOUT_FILENO, line);
}

void Console::err(const QString &line)
{
    writeLine(STDERR_FILENO, line);
}

void Console::message(const QString &text)
{
    writeLine(STDERR_FILENO, QStringLiteral("vantrel-cli: ") + text);
}

void Console::event(const QJsonObject &object)
{
    // UTF-8 whatever the locale or code page, as JSON is.
    if (json)
        writeLine(STDOUT_FILENO, QJsonDocument(object).toJson(QJsonDocument::Compact));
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

bool Console::stillRead()
{
    if (outError)
        return false;
    if (!OutputQueue::readerGone(STDOUT_FILENO))
        return true;
    failed(EPIPE);
    return false;
}

bool Console::finishOutput()
{
    clearProgress();
    // A reader that has stopped reading keeps the program waiting, as it would any Unix tool,
    // but a signal ends the wait: it ends the program a moment later, whatever is left unsaid.
    QElapsedTimer waiting;
    waiting.start();
    const auto giveUp = [&waiting] {
        return InterruptNotifier::caught() != 0 && waiting.elapsed() >= kSignalDrainMs;
    };
    bool complete = true;
    if (const int error = queue.drain(giveUp, &complete))
        failed(error);
    abandoned = !complete;
    if (!outError)
        return true;
    // Whoever reads has all they wanted (`| head -1`): nothing to tell them, and nobody to tell.
    if (readerGone())
        return false;
    message(QStringLiteral("cannot write to standard output: %1")
                .arg(QString::fromLocal8Bit(std::strerror(outError))));
    queue.drain(giveUp);
    return false;
}

void Console::write(int fd, const QByteArray &bytes)
{
    if (fd != STDOUT_FILENO) {
        queue.write(fd, bytes);
        return;
    }
    // After the first failure nothing more goes there: the reader is gone or the disk is full.
    if (outError)
        return;
    if (const int error = queue.write(fd, bytes))
        failed(error);
}

void Console::failed(int error)
{
    if (outError)
        return;
    outError = error;
    if (onOutputFailed)
        onOutputFailed();
}

void Console::writeLine(int fd, const QString &line)
{
    writeLine(fd, stream::encode(line));
}

void Console::writeLine(int fd, QByteArray line)
{
    erase();
    write(fd, line.append('\n'));
    draw();
}

void Console::erase()
{
    if (!shown.isEmpty())
        write(STDOUT_FILENO, kEraseLine);
}

void Console::draw()
{
    if (!shown.isEmpty())
        write(STDOUT_FILENO, stream::encode(shown));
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
