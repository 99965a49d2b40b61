// SPDX-License-Identifier: MIT
// Which format a firmware file is in, and its image whatever the format: Intel HEX, ELF or a
// raw binary. Standard library only, so the whole path can be fuzzed without Qt.
#pragma once

#include "firmware/image.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace firmware {

enum class Format
{
    Auto, // decided by the content (as a result: the content is none of the others)
    Hex,
    Elf,
    Binary,
};

// Names whose extension declares a format: a raw binary has nothing in its bytes that says so.
enum class NameHint
{
    None,
    Hex,
    Binary,
    Elf, // decides only for an empty file, which has no magic number to go by
};

// The formats read, once: everything that names them, lists them or matches their file names
// (the option, the messages, the window's file dialog) reads this table.
struct FormatInfo
{
    Format format;
    const char *name;    // for people: "Intel HEX"
    const char *keyword; // for --format and JSON: "hex"
    const char *noun;    // what "Unable to parse ... file" calls it: "hex"
    NameHint hint;
    std::vector<const char *> extensions; // lower case: ".hex"
    bool toldByName; // only its name says so: the lists of formats give its extension
};
// In the order every list gives them.
const std::vector<FormatInfo> &formatTable();
const FormatInfo *formatInfo(Format format); // nullptr for Auto

// For people: "Intel HEX", "ELF", "raw binary".
const char *formatName(Format format);
// For options and JSON: "hex", "elf", "bin" ("auto" for Auto).
const char *formatKeyword(Format format);
std::optional<Format> formatFromKeyword(std::string_view keyword);
// "hex, elf or bin" (", ", " or "), "hex|elf|bin" ("|", "|").
std::string keywordList(const char *separator, const char *last);
// "Intel HEX, ELF or raw binary", each format's name; `extensions`: with the first extension
// of a format that only the name tells, "raw binary (.bin)".
std::string formatList(bool extensions);
// "*.hex *.ihx" for one format, or for all of them with Auto.
std::string namePatterns(Format format);

NameHint nameHint(std::string_view fileName);

// By content: ELF's magic number makes an ELF file (whatever its name); then a .bin name a raw
// binary; then an empty file named .elf an ELF file; then a first non-blank character ':' (or a
// .hex/.ihx name, or no content at all, for the HEX parser to say what is wrong) an Intel HEX
// file. Anything else: Auto.
Format detectFormat(const char *data, std::size_t size, NameHint hint);

struct FirmwareImage
{
    Format format = Format::Hex;
    std::vector<std::uint8_t> bytes;  // from address 0, gaps 0xFF, 1 to 65535 bytes
    std::vector<AddressRange> ranges; // ascending, adjacent merged
    std::string leftOut;              // what was not flash and so left out, or empty
};

struct FirmwareError
{
    Format format = Format::Auto; // what the file was read as; Auto: none of the formats
    std::string reason;           // "line 12: checksum mismatch (...)", "section .data: ..."
    // What vantrel-cli adds to the reason, for an option the window does not have; or empty.
    std::string commandLineHint;
};

using FirmwareResult = std::variant<FirmwareImage, FirmwareError>;

// The reason given for a file that is none of the formats.
std::string unknownFormat();

// Parses `data` as `format` (Auto: as detectFormat() decides). A file that is a raw binary by
// its .bin name alone but holds the text of a HEX or S-record file is refused, however broken
// that text is: text whose first line that is neither blank nor a comment is an Intel HEX
// record (':' and hex digits) or an S-record ("S0" to "S9" and hex digits), also after a UTF-8
// byte order mark and with NUL or Ctrl+Z padding at the end. Its text would go to flash.
FirmwareResult parseFirmware(const char *data, std::size_t size, Format format, NameHint hint);

} // namespace firmware
