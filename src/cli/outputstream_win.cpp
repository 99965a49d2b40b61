// SPDX-License-Identifier: MIT
// The Windows form of the standard streams (see outputstream.h). Text is UTF-8 here: a pipe or a
// file gets the bytes through the C runtime's text mode (CR LF line ends), a console gets the
// text as UTF-16 through WriteConsoleW, so neither goes through the ANSI code page, which holds
// only one script's letters.
#include "cli/outputstream.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include <windows.h>

namespace cli::stream {

namespace {

HANDLE handleOf(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

bool isConsole(HANDLE handle)
{
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

// A chunk holds whole lines or whole progress lines, so its UTF-8 is never cut inside a letter.
int writeConsole(HANDLE console, QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    const auto *left = reinterpret_cast<const wchar_t *>(text.utf16());
    DWORD count = DWORD(text.size());
    while (count > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(console, left, count, &written, nullptr) || written == 0)
            return EIO;
        left += written;
        count -= written;
    }
    bytes.clear();
    return 0;
}

} // namespace

QByteArray encode(const QString &text)
{
    return text.toUtf8();
}

// No readiness to ask for on a console or an anonymous pipe: written as it comes.
bool writable(int, int)
{
    return true;
}

int writeSome(int fd, QByteArray &bytes)
{
    const HANDLE handle = handleOf(fd);
    if (isConsole(handle))
        return writeConsole(handle, bytes);
    while (!bytes.isEmpty()) {
        const int n = ::_write(fd, bytes.constData(), unsigned(bytes.size()));
        if (n < 0) {
            // A pipe whose reader has gone: the C runtime's errno for it is not always EPIPE.
            // Windows says ERROR_NO_DATA; Wine, for a Unix pipe, ERROR_PIPE_NOT_CONNECTED.
            const DWORD error = GetLastError();
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE ||
                error == ERROR_PIPE_NOT_CONNECTED)
                return EPIPE;
            return errno ? errno : EIO;
        }
        bytes.remove(0, n);
    }
    return 0;
}

bool readerGone(int)
{
    return false;
}

bool cursorControl()
{
    // Windows consoles set no TERM; one that takes VT sequences (Windows 10 and later) when
    // asked does cursor control. TERM=dumb still turns it off.
    const QByteArray term = qgetenv("TERM");
    DWORD mode = 0;
    const HANDLE out = handleOf(_fileno(stdout));
    if (term != "dumb" && GetConsoleMode(out, &mode))
        return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    return ::_isatty(_fileno(stdout)) == 1 && !term.isEmpty() && term != "dumb";
}

// The C runtime keeps descriptors 0 to 2 for the standard streams even in a process that got
// none: no file opened later can take their place.
void ensureStandardStreams() {}

} // namespace cli::stream
