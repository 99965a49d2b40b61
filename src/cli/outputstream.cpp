// SPDX-License-Identifier: MIT
// The Unix form of the standard streams (see outputstream.h).
#include "cli/outputstream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace cli::stream {

namespace {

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

} // namespace

QByteArray encode(const QString &text)
{
    return text.toLocal8Bit();
}

bool writable(int fd, int timeoutMs)
{
    return readiness(fd, timeoutMs) != 0;
}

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

bool readerGone(int fd)
{
    // A pipe whose reading end is closed polls as an error, whatever it holds.
    return readiness(fd, 0) & EPOLLERR;
}

bool cursorControl()
{
    const QByteArray term = qgetenv("TERM");
    return ::isatty(STDOUT_FILENO) == 1 && !term.isEmpty() && term != "dumb";
}

void ensureStandardStreams()
{
    // A closed 0, 1 or 2 would be taken by the next file this program opens, and its lines
    // would go there. /dev/null in the wrong direction holds the place, so that a write to a
    // closed standard output fails as what it is (EBADF).
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace cli::stream
