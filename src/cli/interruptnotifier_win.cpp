// SPDX-License-Identifier: MIT
// The Windows form of interruptnotifier.cpp. A console program there gets no SIGINT to catch the
// Unix way: Ctrl+C, Ctrl+Break and closing the console window (or logging off) come to a console
// control handler, on a thread the system starts for each event. They follow the same rule as
// the signals on Unix: the first stops the command after the current transfer, a second Ctrl+C
// or Ctrl+Break ends the program at once. Each is told as the signal the C runtime names for it
// (SIGINT, SIGBREAK; SIGTERM for a closing console), so the exit status is 128 + that number.
#include "cli/interruptnotifier.h"

#include "cli/exitcode.h"

#include <QMetaObject>
#include <QMutex>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <windows.h>

namespace cli {

namespace {

std::atomic<int> firstSignal{0};
QMutex watcherLock;
InterruptNotifier *watcher = nullptr; // under watcherLock
// Set once the watcher is gone, and with it the command's hold on the device.
HANDLE released = nullptr;
// Windows ends the process when the handler of a closing console returns, or 5 s after the
// close at the latest: wait for the device to be let go, but not past that.
constexpr DWORD kCloseWaitMs = 4500;

int signalOf(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    default: // CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT
        return SIGTERM;
    }
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int signal = signalOf(event);
    int none = 0;
    const bool first = firstSignal.compare_exchange_strong(none, signal);
    {
        QMutexLocker lock(&watcherLock);
        // Nobody watching, or a second interrupt: the system's default, which ends the program.
        if (!watcher || (!first && signal != SIGTERM))
            return FALSE;
        InterruptNotifier *target = watcher;
        QMetaObject::invokeMethod(
            target, [target] { emit target->interrupted(InterruptNotifier::caught()); },
            Qt::QueuedConnection);
    }
    if (signal == SIGTERM && released)
        WaitForSingleObject(released, kCloseWaitMs);
    return TRUE;
}

} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent)
{
    if (!released)
        released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (released)
        ResetEvent(released);
    {
        QMutexLocker lock(&watcherLock);
        watcher = this;
    }
    if (!SetConsoleCtrlHandler(onConsoleEvent, TRUE))
        qWarning("vantrel-cli: cannot watch for Ctrl+C: error %lu", GetLastError());
}

InterruptNotifier::~InterruptNotifier()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    {
        QMutexLocker lock(&watcherLock);
        watcher = nullptr;
    }
    if (released)
        SetEvent(released);
}

int InterruptNotifier::caught()
{
    return firstSignal.load();
}

void InterruptNotifier::onReadable() {}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("Ctrl+C");
    case SIGBREAK:
        return QStringLiteral("Ctrl+Break");
    case SIGTERM:
        return QStringLiteral("console closed");
    default:
        break;
    }
    return QStringLiteral("signal %1").arg(signal);
}

void dieBy(int signal)
{
    // No signal to die by here: the status a Unix shell would report for one.
    std::fflush(nullptr);
    std::_Exit(statusForSignal(signal));
}

} // namespace cli
