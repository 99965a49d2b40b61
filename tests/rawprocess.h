// SPDX-License-Identifier: MIT
#pragma once

// QProcess takes arguments as QString and encodes them for the locale, so it cannot pass a file
// name with a byte that is not UTF-8, as a shell does. This one can: the child execs the
// program itself, with the arguments as bytes, in the environment the process was given.
#include <QFile>
#include <QProcess>

#include <unistd.h>

#include <vector>

extern char **environ;

class RawProcess : public QProcess
{
public:
    RawProcess()
    {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        // Qt 6 has a modifier function instead of the virtual setupChildProcess().
        setChildProcessModifier([this] { inChild(); });
#endif
    }

    void startRaw(const QString &program, const QList<QByteArray> &arguments)
    {
        // Everything the child needs is made here: after fork it may only exec.
        strings = QList<QByteArray>{QFile::encodeName(program)} + arguments;
        argv.clear();
        for (QByteArray &s : strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        environment.clear();
        for (const QString &entry : processEnvironment().toStringList())
            environment << entry.toLocal8Bit();
        envp.clear();
        for (QByteArray &e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        start(program, QStringList());
    }

protected:
    // Runs in the child, after fork and before exec: file descriptors are set up here.
    virtual void prepareChild() {}
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    void setupChildProcess() override
    {
        inChild();
    }
#endif

private:
    void inChild()
    {
        prepareChild();
        if (argv.empty())
            return;
        // An environment left as inherited has no entries of its own here.
        ::execve(argv.front(), argv.data(), environment.isEmpty() ? environ : envp.data());
    }

    QList<QByteArray> strings;
    QList<QByteArray> environment;
    std::vector<char *> argv;
    std::vector<char *> envp;
};
