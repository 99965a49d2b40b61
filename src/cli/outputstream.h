// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// The standard streams, used the system's way: outputstream.cpp on Unix, outputstream_win.cpp on
// Windows (CMake picks one). Everything above them is the same on both.
namespace cli::stream {

// The bytes that carry `text` to standard output or error. On Unix the locale's encoding, the one
// file names came in; on Windows UTF-8, which a pipe or file gets as it is and a console as
// UTF-16 (writeSome), so that a name in any script prints whole.
QByteArray encode(const QString &text);
// Whether a write to `fd` would go through now, waiting up to `timeoutMs` for room; an error or a
// gone reader counts, as the write then says what it is.
bool writable(int fd, int timeoutMs = 0);
// Writes as much of `bytes` as `fd` takes now. Returns errno, or 0; `bytes` keeps the rest.
int writeSome(int fd, QByteArray &bytes);
// Whether the reader of `fd` has gone: a pipe or socket nobody reads any more.
bool readerGone(int fd);
// Whether standard output is a terminal that obeys cursor control: not a pipe or a file, and not
// one that says it is dumb (Emacs shells, some CI consoles) or, on Unix, says nothing at all.
bool cursorControl();
// Opens /dev/null on a closed standard input, output or error, before anything else is opened.
void ensureStandardStreams();

} // namespace cli::stream
