// SPDX-License-Identifier: MIT
#include "firmware/firmwareformat.h"

#include "firmware/elfimage.h"
#include "firmware/intelhex.h"

#include <algorithm>
#include <cctype>

namespace firmware {

namespace {

// The window cannot send text as bytes; vantrel-cli can, when told, and says so.
const char *const kHexTextAsBinary =
    "the file holds Intel HEX text, not raw image bytes: rename it to .hex";
const char *const kSRecordTextAsBinary =
    "the file holds Motorola S-record text, not raw image bytes: write the build's output as "
    "Intel HEX (objcopy -O ihex), ELF or a raw binary instead";
// Starts with a comma because commandLineReason() joins it straight to the end of the reason.
const char *const kSendTextAsBytes = ", or pass --format bin to send the text as bytes";

// Bytes from 0x80 up pass without a check that they form valid UTF-8, so text in an 8-bit encoding
// counts too. What fails is a control character not listed here, such as NUL.
bool isTextByte(unsigned char c)
{
    // Tab, line ends, form feed, printable ASCII and UTF-8 (a comment may have any letter).
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           (c >= 0x20 && c != 0x7F);
}

bool isComment(std::string_view line)
{
    // Needs a line that is not empty, for line[0]; the loop in holdsRecordText() tests that first.
    return line[0] == '#' || line[0] == ';' || line.substr(0, 2) == "//";
}

bool isHexDigit(char c)
{
    // Without the cast a char above 0x7F could reach isxdigit() as a negative value, which is
    // undefined behaviour.
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

enum class RecordText
{
    // Also the answer for text that opens with neither kind of record; parseFirmware() then takes
    // it as raw bytes.
    None,
    IntelHex,
    SRecord,
};

// Whether the content is the text of a HEX or S-record file, however broken (see parseFirmware).
RecordText holdsRecordText(std::string_view data)
{
    const std::string_view bom = "\xEF\xBB\xBF";
    // A byte order mark left in place would stand before the ':' or 'S' and hide the record.
    if (data.substr(0, bom.size()) == bom)
        data.remove_prefix(bom.size());
    // An editor or a transfer that pads the file to a block with NULs or Ctrl+Z leaves text.
    while (!data.empty() && (data.back() == '\0' || data.back() == '\x1A'))
        data.remove_suffix(1);
    // One other byte is enough to call the content data, even when it begins like a record.
    if (!std::all_of(data.begin(), data.end(),
                     [](char c) { return isTextByte(static_cast<unsigned char>(c)); }))
        return RecordText::None;
    // The first line that is neither blank nor a comment, which some tools write first.
    std::string_view line;
    // Goes on while the line found so far is blank or a comment; the empty start value lets the
    // first round in. With "; built\r\n:00" it finds the comment, then an empty line between \r
    // and \n, then the record. If all lines are comments the last one stays in `line`, and it
    // matches neither record test below.
    for (std::size_t at = 0; at < data.size() && (line.empty() || isComment(line));) {
        const std::size_t end = std::min(data.find_first_of("\r\n", at), data.size());
        line = data.substr(at, end - at);
        const std::size_t lead = line.find_first_not_of(" \t\v\f");
        // Cuts blanks at both ends: in "  :0B  " the first other character is at 2 and the last at
        // 4, so the length is 4 + 1 - 2 = 3.
        line = lead == std::string_view::npos
                   ? std::string_view()
                   : line.substr(lead, line.find_last_not_of(" \t\v\f") + 1 - lead);
        at = end + 1;
    }
    const auto hexDigitsFrom = [&line](std::size_t at) {
        return std::all_of(line.begin() + std::ptrdiff_t(at), line.end(), isHexDigit);
    };
    // Only the shape counts, not the length field or checksum, so a damaged record is still known
    // as text. The shortest matches are ":00" and "S903". The size test comes first because `line`
    // may be empty.
    if (line.size() >= 3 && line[0] == ':' && hexDigitsFrom(1))
        return RecordText::IntelHex;
    if (line.size() >= 4 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' && hexDigitsFrom(2))
        return RecordText::SRecord;
    return RecordText::None;
}

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    // The size test keeps the start of the comparison inside `text` when the name is shorter than
    // the suffix.
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - std::ptrdiff_t(suffix.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

FirmwareResult parseBinary(const char *data, std::size_t size)
{
    // Has to come before any use of size - 1, which would wrap round for an empty file.
    if (size == 0)
        return FirmwareError{Format::Binary, "the file is empty: there is nothing to upload", {}};
    // A file of exactly kMaxImageSize bytes passes; a longer one is refused, not cut. The limit
    // also lets the last address fit the 32-bit cast below.
    if (size > kMaxImageSize)
        return FirmwareError{Format::Binary,
                             byteCount(size) + ": data at " + rangeText(0, size - 1) +
                                 " goes past the " + std::to_string(kMaxImageSize) +
                                 "-byte image (last address " + addressText(kMaxImageSize - 1) +
                                 ")",
                             {}};
    FirmwareImage image;
    image.format = Format::Binary;
    image.bytes.assign(reinterpret_cast<const std::uint8_t *>(data),
                       reinterpret_cast<const std::uint8_t *>(data) + size);
    image.ranges = {AddressRange{0, std::uint32_t(size - 1)}};
    return image;
}

} // namespace

// Names, keywords, name patterns and hints are all looked up here, so a new row reaches them by
// itself, but detectFormat() and parseFirmware() need a branch of their own for it. The row order
// is the order in messages. Format::Auto has no row.
const std::vector<FormatInfo> &formatTable()
{
    static const std::vector<FormatInfo> table = {
        {Format::Hex, "Intel HEX", "hex", "hex", NameHint::Hex, {".hex", ".ihx", ".ihex"}, false},
        {Format::Elf, "ELF", "elf", "ELF", NameHint::Elf, {".elf"}, false},
        {Format::Binary, "raw binary", "bin", "raw binary", NameHint::Binary, {".bin"}, true},
    };
    return table;
}

// The pointer leads into the static table, so it stays valid after the call. It is null for
// Format::Auto, which the two functions below turn into "unknown" and "auto".
const FormatInfo *formatInfo(Format format)
{
    const auto &table = formatTable();
    const auto found = std::find_if(table.begin(), table.end(),
                                    [format](const FormatInfo &f) { return f.format == format; });
    return found == table.end() ? nullptr : &*found;
}

const char *formatName(Format format)
{
    const FormatInfo *info = formatInfo(format);
    return info ? info->name : "unknown";
}

const char *formatKeyword(Format format)
{
    const FormatInfo *info = formatInfo(format);
    return info ? info->keyword : "auto";
}

// The match is exact, case included, and "auto" gives nullopt like any unknown word.
std::optional<Format> formatFromKeyword(std::string_view keyword)
{
    for (const FormatInfo &f : formatTable())
        if (keyword == f.keyword)
            return f.format;
    return std::nullopt;
}

namespace {
// "a, b or c" of one word per format.
template <typename Word> std::string listOf(const char *separator, const char *last, Word word)
{
    const auto &table = formatTable();
    // The first word gets nothing before it and the final one gets `last`: ", " and " or " make
    // "hex, elf or bin" of the keywords.
    std::string list;
    for (std::size_t i = 0; i < table.size(); ++i)
        list += (i == 0 ? "" : i + 1 == table.size() ? last : separator) + word(table[i]);
    return list;
}
} // namespace

std::string keywordList(const char *separator, const char *last)
{
    return listOf(separator, last, [](const FormatInfo &f) { return std::string(f.keyword); });
}

std::string formatList(bool extensions)
{
    // An extension is added only where the name has to tell the format, as in "raw binary (.bin)".
    return listOf(", ", " or ", [extensions](const FormatInfo &f) {
        return std::string(f.name) + (extensions && f.toldByName
                                          ? std::string(" (") + f.extensions[0] + ")"
                                          : std::string());
    });
}

// The patterns are separated by spaces: "*.hex *.ihx *.ihex" for Hex, and those of every row for
// Auto.
std::string namePatterns(Format format)
{
    std::string patterns;
    for (const FormatInfo &f : formatTable())
        if (format == Format::Auto || f.format == format)
            for (const char *extension : f.extensions)
                patterns += (patterns.empty() ? "*" : " *") + std::string(extension);
    return patterns;
}

// Only the end of the name counts, in either case, so a whole path will do and "app.elf.bin" is a
// binary.
NameHint nameHint(std::string_view fileName)
{
    for (const FormatInfo &f : formatTable())
        for (const char *extension : f.extensions)
            if (endsWithNoCase(fileName, extension))
                return f.hint;
    return NameHint::None;
}

Format detectFormat(const char *data, std::size_t size, NameHint hint)
{
    // The magic number outranks the name: an ELF file called app.bin is still read as ELF.
    if (hasElfMagic(data, size))
        return Format::Elf;
    // Comes before the ':' test, or a raw image whose first byte happens to be 0x3A would go to
    // the HEX parser. HEX text named .bin ends up here too, and parseFirmware() looks for it.
    if (hint == NameHint::Binary)
        return Format::Binary;
    // An empty file has no magic number, so the name alone sends it to parseElf(), which reports
    // that it is empty.
    if (size == 0 && hint == NameHint::Elf)
        return Format::Elf;
    const char *end = data + size;
    const char *first = std::find_if(
        data, end, [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
    // The end test guards *first when the content is empty or blank. A HEX name is enough even if
    // the content starts with something else, so the HEX parser gives the verdict.
    if (first == end || *first == ':' || hint == NameHint::Hex)
        return Format::Hex;
    return Format::Auto;
}

std::string unknownFormat()
{
    return "not an " + formatList(true) + " file";
}

FirmwareResult parseFirmware(const char *data, std::size_t size, Format format, NameHint hint)
{
    // Must be worked out before `format` is overwritten below. Only a binary chosen by its name is
    // searched for record text; with Format::Binary asked for, the same text is sent as bytes.
    const bool byName = format == Format::Auto && hint == NameHint::Binary;
    if (format == Format::Auto)
        format = detectFormat(data, size, hint);
    switch (format) {
    case Format::Hex: {
        HexResult result = parseIntelHex(std::string_view(data, size));
        if (auto *error = std::get_if<HexError>(&result))
            return FirmwareError{Format::Hex, error->message(), {}};
        auto &hex = std::get<HexImage>(result);
        return FirmwareImage{Format::Hex, std::move(hex.bytes), std::move(hex.ranges), {}};
    }
    case Format::Elf: {
        ElfResult result = parseElf(data, size);
        if (auto *error = std::get_if<ElfError>(&result))
            return FirmwareError{Format::Elf, std::move(error->reason), {}};
        auto &elf = std::get<ElfImage>(result);
        // The left-out line travels with the image, and readFirmware() turns it into a note.
        return FirmwareImage{Format::Elf, std::move(elf.bytes), std::move(elf.ranges),
                             std::move(elf.leftOut)};
    }
    case Format::Binary:
        if (byName) {
            switch (holdsRecordText(std::string_view(data, size))) {
            case RecordText::IntelHex:
                return FirmwareError{Format::Binary, kHexTextAsBinary, kSendTextAsBytes};
            case RecordText::SRecord:
                return FirmwareError{Format::Binary, kSRecordTextAsBinary, kSendTextAsBytes};
            case RecordText::None:
                break;
            }
        }
        return parseBinary(data, size);
    case Format::Auto:
        break;
    }
    // Reached when detectFormat() recognised nothing; Format::Auto in the error stands for none of
    // the formats.
    return FirmwareError{Format::Auto, unknownFormat(), {}};
}

} // namespace firmware
