// SPDX-License-Identifier: MIT
#pragma once

// The one reader of firmware files from disk (Intel HEX, ELF, raw binary) for the window, Auto
// Upload and vantrel-cli, with the lines both front ends show.
#include "firmware/filepath.h"
#include "firmware/firmwareformat.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

namespace firmware {

struct LoadedFirmware
{
    QByteArray image; // from address 0 to the highest address written, gaps 0xFF
    std::vector<AddressRange> ranges;
    Format format = Format::Hex;
    QStringList notes; // shown after "Successfully parsed": what was left out, and why
};

struct FirmwareFileError
{
    enum class Kind
    {
        Unreadable, // could not be opened or read
        Invalid,    // read, but not a usable firmware file
    };
    Kind kind;
    Format format = Format::Auto; // what it was read as; Auto: not read, or none of the formats
    QString line;   // console line: "ERROR: ..." with the path (as shown) and the reason
    QString reason; // the reason alone, e.g. "line 12: checksum mismatch (...)"
    // What vantrel-cli adds to the reason for an option only it has, or empty.
    QString commandLineHint;
};

// The reason as vantrel-cli gives it: with the hint at an option the window does not have.
QString commandLineReason(const FirmwareFileError &error);

using FirmwareFileResult = std::variant<LoadedFirmware, FirmwareFileError>;

// Lines and messages show a path as shownPath() does (filepath.h).

// "Opening filestream: " + path, the line written before a file is read.
QString openingLine(const QString &path);

// Reads `path` and parses it as `format`; Auto decides by the content, and by a .bin name for a
// raw binary (see detectFormat()).
FirmwareFileResult readFirmwareFile(const NativePath &path, Format format = Format::Auto);
// The same for an open device (standard input, a pipe); `path` names it in messages and gives
// the name's extension. Reads at most the size bound and one byte, whatever kind of file it is.
FirmwareFileResult readFirmware(QIODevice &in, const QString &path, Format format = Format::Auto);

// The lines that report a successful load: "Successfully parsed ..." (naming the format unless
// it is Intel HEX), the notes, and "Firmware image is: N bytes | P% usage".
QStringList loadedLines(const QString &path, int imageSize, Format format = Format::Hex,
                        const QStringList &notes = {});
QStringList loadedLines(const QString &path, const LoadedFirmware &loaded);

} // namespace firmware
