// SPDX-License-Identifier: MIT
#pragma once

// vantrel-cli run as a child process by the tests. Under umockdev-wrapper the child inherits
// the preload and the testbed, so it drives the real libusb on the test's virtual devices.
#include "rawprocess.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

inline QStringList linesOf(const QByteArray &text)
{
    QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// One run of vantrel-cli. Standard output can go to a pseudo-terminal instead of a pipe.
class Cli : public RawProcess
{
public:
    ~Cli() override
    {
        if (state() != NotRunning) {
            kill();
            waitForFinished();
        }
        closePty();
    }

    // Gives standard output a pseudo-terminal; false where the system has none to give.
    bool openTerminal()
    {
        if (::openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0)
            return false;
        ::fcntl(ptyMaster, F_SETFL, O_NONBLOCK);
        return true;
    }

    // Sets the child's TERM; an empty value removes it.
    void setTerm(const QString &term)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (term.isEmpty())
            env.remove(QStringLiteral("TERM"));
        else
            env.insert(QStringLiteral("TERM"), term);
        setProcessEnvironment(env);
    }

    // Gives standard output a pipe that nobody reads: its reader has already gone.
    bool closeOutputPipe()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return false;
        ::close(fds[0]);
        ptySlave = fds[1];
        return true;
    }

    // Gives standard output a pipe that this test reads until closeReader(). The child gets only
    // the writing end, so once the test lets go of the other there is no reader at all.
    bool openOutputPipe()
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        ptyMaster = fds[0];
        ptySlave = fds[1];
        return true;
    }

    // Gives standard output a pipe of `capacity` bytes that this test never reads: a reader
    // that has stopped reading (`| sleep 60`).
    bool stallOutputPipe(int capacity)
    {
        if (!openOutputPipe() || ::fcntl(ptyMaster, F_SETPIPE_SZ, capacity) < 0)
            return false;
        readerStopped = true;
        return true;
    }

    // Starts the child with standard output closed (`>&-`).
    void closeStandardOutput() { outClosed = true; }

    void closeReader()
    {
        collect();
        ::close(ptyMaster);
        ptyMaster = -1;
        readerClosed = true;
    }

    void launch(const QStringList &args)
    {
        start(QStringLiteral(VANTREL_CLI), args);
        if (!waitForStarted())
            qFatal("cannot start %s", VANTREL_CLI);
    }

    // The arguments as bytes, as a shell passes them.
    void launchRaw(const QList<QByteArray> &args)
    {
        startRaw(QStringLiteral(VANTREL_CLI), args);
        if (!waitForStarted())
            qFatal("cannot start %s", VANTREL_CLI);
    }

    bool waitForOut(const QString &text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                collect();
                return QString::fromLocal8Bit(out).contains(text);
            },
            timeoutMs);
    }

    // Takes in what the child has written so far.
    void read() { collect(); }
    void interrupt() { sendSignal(SIGINT); }
    void sendSignal(int signal) { ::kill(pid_t(processId()), signal); }
    // The signal that ended the child, 0 when it exited.
    int diedBy() const { return exitStatus() == CrashExit ? exitCode() : 0; }

    // The exit status, or -1 if it crashed or did not end in time. Output is read meanwhile:
    // a child writing to a full terminal would otherwise wait for us for ever.
    int finish(int timeoutMs = 30000)
    {
        const bool ended = QTest::qWaitFor(
            [&] {
                collect();
                return state() == NotRunning;
            },
            timeoutMs);
        if (!ended) {
            kill();
            waitForFinished();
        }
        collect();
        return ended && exitStatus() == NormalExit ? exitCode() : -1;
    }

    QStringList outLines() const { return linesOf(out); }
    QStringList errLines() const { return linesOf(err); }

    QByteArray out;
    QByteArray err;

protected:
    void prepareChild() override
    {
        if (ptySlave >= 0)
            ::dup2(ptySlave, STDOUT_FILENO);
        if (outClosed)
            ::close(STDOUT_FILENO);
    }

private:
    void collect()
    {
        err += readAllStandardError();
        if (readerClosed || readerStopped)
            return;
        if (ptyMaster < 0) {
            out += readAllStandardOutput();
            return;
        }
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(ptyMaster, buffer, sizeof buffer)) > 0)
            out.append(buffer, int(n));
    }

    void closePty()
    {
        for (int *fd : {&ptyMaster, &ptySlave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int ptyMaster = -1;
    int ptySlave = -1;
    bool readerClosed = false;
    bool readerStopped = false;
    bool outClosed = false;
};
