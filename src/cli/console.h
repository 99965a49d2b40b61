#pragma once

#include <QString>

#include <cstdio>

namespace cli {

// Where the command line writes: results to standard output, errors to standard error. On a
// terminal a single progress line sits below them and is redrawn in place; elsewhere (a pipe,
// a file, a CI log) there is no progress line and no control character at all.
class Console
{
public:
    Console();
    explicit Console(bool progressOnTerminal);
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    void out(const QString &line) { write(stdout, line); }
    void err(const QString &line) { write(stderr, line); }
    // Replaces the progress line.
    void progress(const QString &status);
    void clearProgress();

private:
    void write(std::FILE *stream, const QString &line);
    void erase();
    void draw();

    bool terminal;
    QString shown; // the progress line on screen; empty when there is none
};

// "[##########----------]  50%  32768/65535 bytes"
QString progressBar(qint64 bytes, qint64 total);

} // namespace cli
