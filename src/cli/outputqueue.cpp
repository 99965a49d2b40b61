// SPDX-License-Identifier: MIT
#include "cli/outputqueue.h"

#include <QSocketNotifier>

#include <cerrno>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <sys/epoll.h>
#include <unistd.h>
#endif

namespace cli {

namespace {

constexpr int kDrainSliceMs = 50;

#ifndef Q_OS_WIN
// The events `fd` has within `timeoutMs`: EPOLLOUT when a write would go through now (a pipe
// with room for one page takes any of our lines whole), EPOLLERR when a pipe's reader has gone.
// epoll rather than poll: a fortified build keeps the plain poll for a constant count, and the
// package checks take a binary with only such calls for one built without fortification. A file
// or /dev/null cannot be watched (EPERM): it always takes a write.
unsigned readiness(int fd, int timeoutMs)
{
    const int watcher = ::epoll_create1(EPOLL_CLOEXEC);
    if (watcher < 0)
        return EPOLLOUT;
    epoll_event wanted{};
    wanted.events = EPOLLOUT;
    unsigned events = EPOLLOUT;
    if (::epoll_ctl(watcher, EPOLL_CTL_ADD, fd, &wanted) == 0) {
        epoll_event got{};
        int n = 0;
        do
            n = ::epoll_wait(watcher, &got, 1, timeoutMs);
        while (n < 0 && errno == EINTR);
        events = n > 0 ? got.events : 0;
    }
    ::close(watcher);
    return events;
}

// Whether a write to `fd` would go through now; an error or a gone reader counts, as the write
// then says what it is.
bool writable(int fd, int timeoutMs = 0)
{
    return readiness(fd, timeoutMs) != 0;
}

// Writes as much of `bytes` as `fd` takes now. Returns errno, or 0; `bytes` keeps the rest.
int writeSome(int fd, QByteArray &bytes)
{
    while (!bytes.isEmpty() && writable(fd)) {
        const ssize_t n = ::write(fd, bytes.constData(), std::size_t(bytes.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno ? errno : EIO;
        bytes.remove(0, int(n));
    }
    return 0;
}
#else
// Windows: no readiness to ask for on a console or an anonymous pipe; written as it comes.
bool writable(int, int = 0)
{
    return true;
}

int writeSome(int fd, QByteArray &bytes)
{
    while (!bytes.isEmpty()) {
        const int n = ::_write(fd, bytes.constData(), unsigned(bytes.size()));
        if (n < 0) {
            // A pipe whose reader has gone: the C runtime's errno for it is not always EPIPE.
            const DWORD error = GetLastError();
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE)
                return EPIPE;
            return errno ? errno : EIO;
        }
        bytes.remove(0, n);
    }
    return 0;
}
#endif

} // namespace

OutputQueue::OutputQueue(QObject *parent) : QObject(parent) {}

OutputQueue::~OutputQueue() = default;

int OutputQueue::write(int fd, const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return 0;
    kept.push_back({fd, bytes});
    // In order: nothing jumps the queue, so two streams on one pipe keep their order.
    bool failedStdout = false;
    const int error = flushKept(&failedStdout);
    watch();
    return failedStdout ? error : 0;
}

int OutputQueue::flushKept(bool *failedStdout)
{
    int stdoutError = 0;
    while (!kept.empty()) {
        Chunk &chunk = kept.front();
        const int error = writeSome(chunk.fd, chunk.bytes);
        if (error) {
            const int fd = chunk.fd;
            kept.pop_front();
            if (fd == 1 && !stdoutError)
                stdoutError = error;
            if (failedStdout && fd == 1)
                *failedStdout = true;
            else if (onFailed)
                onFailed(fd, error);
            continue;
        }
        if (!chunk.bytes.isEmpty())
            break; // its reader has no room now
        kept.pop_front();
    }
    return stdoutError;
}

void OutputQueue::watch()
{
    const int fd = kept.empty() ? -1 : kept.front().fd;
    if (fd == watched)
        return;
    delete notifier;
    notifier = nullptr;
    watched = fd;
    if (fd < 0)
        return;
    notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Write, this);
    connect(notifier, &QSocketNotifier::activated, this, &OutputQueue::onWritable);
}

void OutputQueue::onWritable()
{
    // Later failures of standard output go to the handler too.
    flushKept();
    watch();
}

int OutputQueue::drain(const std::function<bool()> &giveUp, bool *complete)
{
    int stdoutError = 0;
    bool failed = false;
    while (!kept.empty() && !(giveUp && giveUp())) {
        writable(kept.front().fd, kDrainSliceMs);
        const int error = flushKept(&failed);
        if (error && !stdoutError)
            stdoutError = error;
    }
    watch();
    if (complete)
        *complete = kept.empty();
    return stdoutError;
}

bool OutputQueue::readerGone(int fd)
{
#ifdef Q_OS_WIN
    Q_UNUSED(fd);
    return false;
#else
    // A pipe whose reading end is closed polls as an error, whatever it holds.
    return readiness(fd, 0) & EPOLLERR;
#endif
}

} // namespace cli
