// SPDX-License-Identifier: MIT
#pragma once

// Reading a HEX file from disk into a firmware image, with the lines both front ends show.
#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <variant>

namespace firmware {

struct LoadedHexFile
{
    QByteArray text;  // the file as read
    QByteArray image; // from address 0 to the highest address written, gaps 0xFF
};

struct HexFileError
{
    enum class Kind
    {
        Unreadable, // could not be opened or read
        Invalid,    // read, but not a usable HEX file
    };
    Kind kind;
    QString line;   // console line: "ERROR: ..." with the path (as shown) and the reason
    QString reason; // the reason alone, e.g. "line 12: checksum mismatch (...)"
};

using HexFileResult = std::variant<LoadedHexFile, HexFileError>;

// Lines and messages show a path as shownPath() does (filepath.h).

// "Opening filestream: " + path, the line written before a file is read.
QString openingLine(const QString &path);

// Reads and parses `path` with the strict parser. A path made by pathFromBytes() opens the file
// of exactly those bytes.
HexFileResult readHexFile(const QString &path);
// The same for an open device (standard input, a pipe); `path` names it in messages. Reads at
// most the size bound and one byte, whatever kind of file it is.
HexFileResult readHex(QIODevice &in, const QString &path);

// The lines that report a successful load: "Successfully parsed ..." and
// "Firmware image is: N bytes | P% usage".
QStringList loadedLines(const QString &path, int imageSize);

} // namespace firmware
