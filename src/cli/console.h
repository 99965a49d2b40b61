// SPDX-License-Identifier: MIT
#pragma once

#include "cli/outputqueue.h"
#include "worker/results.h"

#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <functional>

namespace cli {

// Where the command line writes: results to standard output, errors to standard error. On a
// terminal that understands cursor control a single progress line sits below them and is
// redrawn in place; elsewhere (a pipe, a file, a CI log, TERM=dumb) there is no progress line
// and no control character at all.
//
// Quiet mode keeps only errors and result lines; JSON mode puts one JSON object per line on
// standard output instead of the lines for people, and keeps the errors on standard error.
class Console
{
public:
    Console();
    explicit Console(bool progressOnTerminal);
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    void setQuiet(bool on) { quiet = on; }
    void setJson(bool on) { json = on; }

    // Help and version: written in every mode.
    void print(const QString &text);
    // A line of what happens on the way.
    void out(const QString &line);
    // The line that says how the command ended.
    void result(const QString &line);
    // A line of the system's own that the window shows too (device lines), as it is.
    void err(const QString &line);
    // A message of this program's own: "vantrel-cli: " and the text, on standard error.
    void message(const QString &text);
    // One JSON object as a line, in JSON mode only.
    void event(const QJsonObject &object);
    // Replaces the progress line.
    void progress(const QString &status);
    void clearProgress();

    // Writes what waits for its reader. When something could not be written to standard output,
    // says so on standard error (for a full disk, say) and returns false; a closed pipe is not
    // told (see readerGone).
    bool finishOutput();
    // finishOutput() gave up on a reader that had stopped reading, as a signal had come.
    bool outputAbandoned() const { return abandoned; }
    // Whether standard output still has a reader; a pipe whose reader has gone counts as a
    // failed write. For a command that writes nothing for a while (quiet mode) before it starts
    // something that nobody would see.
    bool stillRead();
    bool outputFailed() const { return outError != 0; }
    // Called once, at the first write to standard output that fails: a command that would go on
    // writing (a bench) stops starting new work.
    void setOnOutputFailed(std::function<void()> handler) { onOutputFailed = std::move(handler); }
    // Standard output is a pipe or socket that nobody reads any more (EPIPE).
    bool readerGone() const;

private:
    void write(int fd, const QByteArray &bytes);
    void writeLine(int fd, const QString &line);
    // A line already in the stream's encoding.
    void writeLine(int fd, QByteArray line);
    // The first failed write to standard output, with its errno.
    void failed(int error);
    void erase();
    void draw();

    bool terminal;
    bool quiet = false;
    bool json = false;
    OutputQueue queue;
    int outError = 0; // errno of the first failed write to standard output
    bool abandoned = false;
    QString shown; // the progress line on screen; empty when there is none
    std::function<void()> onOutputFailed;
};

// "[##########----------]  50%  32768/65535 bytes"
QString progressBar(const UploadProgress &progress);

} // namespace cli
