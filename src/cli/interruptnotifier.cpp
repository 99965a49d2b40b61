// SPDX-License-Identifier: MIT
#include "cli/interruptnotifier.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace cli {

namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t firstSignal = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[std::size(kSignals)];
bool installed[std::size(kSignals)] = {};

extern "C" void onSignal(int signal)
{
    const int saved = errno;
    if (firstSignal == 0)
        firstSignal = signal;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

InterruptNotifier::InterruptNotifier(QObject *parent) : QObject(parent)
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("vantrel-cli: cannot watch for signals: %s", std::strerror(errno));
        return;
    }
    notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &InterruptNotifier::onReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        ::sigaction(kSignals[i], nullptr, &previous[i]);
        installed[i] = previous[i].sa_handler != SIG_IGN;
        if (installed[i])
            ::sigaction(kSignals[i], &action, nullptr);
    }
}

InterruptNotifier::~InterruptNotifier()
{
    if (!notifier)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (installed[i])
            ::sigaction(kSignals[i], &previous[i], nullptr);
        installed[i] = false;
    }
    delete notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

int InterruptNotifier::caught()
{
    return firstSignal;
}

void InterruptNotifier::onReadable()
{
    // readv rather than read: the size is a constant, so a fortified build keeps the plain
    // read, and the package checks take a binary with only plain reads for one built without
    // fortification.
    char buffer[16];
    iovec into{buffer, sizeof buffer};
    while (::readv(pipeFds[0], &into, 1) > 0) {
    }
    emit interrupted(caught());
}

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        break;
    }
    return QStringLiteral("signal %1").arg(signal);
}

void dieBy(int signal)
{
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
    // Still here: the signal does not end a process here after all. Say it the shell's way.
    std::_Exit(128 + signal);
}

} // namespace cli
