// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace cli {

// Turns SIGINT (Ctrl-C), SIGTERM and SIGHUP into a Qt signal on the thread that made this
// object, so a command can let the device go before it ends. The handler only writes a byte to
// a pipe, the one thing it can do safely; a second one of the same signal ends the program at
// once, the usual way out when stopping takes too long. A signal the caller had set to be
// ignored (nohup, a background job) stays ignored.
class InterruptNotifier : public QObject
{
    Q_OBJECT

public:
    explicit InterruptNotifier(QObject *parent = nullptr);
    // Puts back the actions it replaced.
    ~InterruptNotifier() override;

    // The first of the signals that arrived while one was watching; 0 for none.
    static int caught();

signals:
    void interrupted(int signal);

private:
    void onReadable();

    QSocketNotifier *notifier = nullptr;
};

// "SIGINT", "SIGTERM", "SIGHUP".
QString signalName(int signal);

// Ends the process by `signal` with its default action, so the caller (a shell loop, make)
// sees the command die by it and stops too.
[[noreturn]] void dieBy(int signal);

} // namespace cli
