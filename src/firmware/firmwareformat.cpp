// SPDX-License-Identifier: MIT
#include "firmware/firmwareformat.h"

#include "firmware/elfimage.h"
#include "firmware/intelhex.h"

#include <algorithm>
#include <cctype>

namespace firmware {

const char *const kUnknownFormat = "not an Intel HEX, ELF or raw binary (.bin) file";

namespace {

const char *const kHexTextAsBinary =
    "the file holds Intel HEX text, not raw image bytes: rename it to .hex, or pass --format bin "
    "to vantrel-cli to send the text as bytes";

bool endsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), text.end() - std::ptrdiff_t(suffix.size()),
                      [](char a, char b) {
                          return std::tolower(static_cast<unsigned char>(a)) ==
                                 std::tolower(static_cast<unsigned char>(b));
                      });
}

FirmwareResult parseBinary(const char *data, std::size_t size)
{
    if (size == 0)
        return FirmwareError{Format::Binary, "the file is empty: there is nothing to upload"};
    if (size > kMaxImageSize)
        return FirmwareError{Format::Binary, byteCount(size) + ": data at " +
                                                 rangeText(0, size - 1) + " goes past the " +
                                                 std::to_string(kMaxImageSize) +
                                                 "-byte image (last address " +
                                                 addressText(kMaxImageSize - 1) + ")"};
    FirmwareImage image;
    image.format = Format::Binary;
    image.bytes.assign(reinterpret_cast<const std::uint8_t *>(data),
                       reinterpret_cast<const std::uint8_t *>(data) + size);
    image.ranges = {AddressRange{0, std::uint32_t(size - 1)}};
    return image;
}

} // namespace

const char *formatName(Format format)
{
    switch (format) {
    case Format::Hex:
        return "Intel HEX";
    case Format::Elf:
        return "ELF";
    case Format::Binary:
        return "raw binary";
    case Format::Auto:
        break;
    }
    return "unknown";
}

const char *formatKeyword(Format format)
{
    switch (format) {
    case Format::Hex:
        return "hex";
    case Format::Elf:
        return "elf";
    case Format::Binary:
        return "bin";
    case Format::Auto:
        break;
    }
    return "auto";
}

std::optional<Format> formatFromKeyword(std::string_view keyword)
{
    for (Format f : {Format::Hex, Format::Elf, Format::Binary})
        if (keyword == formatKeyword(f))
            return f;
    return std::nullopt;
}

NameHint nameHint(std::string_view fileName)
{
    if (endsWithNoCase(fileName, ".bin"))
        return NameHint::Binary;
    if (endsWithNoCase(fileName, ".hex") || endsWithNoCase(fileName, ".ihx"))
        return NameHint::Hex;
    if (endsWithNoCase(fileName, ".elf"))
        return NameHint::Elf;
    return NameHint::None;
}

Format detectFormat(const char *data, std::size_t size, NameHint hint)
{
    if (hasElfMagic(data, size))
        return Format::Elf;
    if (hint == NameHint::Binary)
        return Format::Binary;
    if (size == 0 && hint == NameHint::Elf)
        return Format::Elf;
    const char *end = data + size;
    const char *first = std::find_if(
        data, end, [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
    if (first == end || *first == ':' || hint == NameHint::Hex)
        return Format::Hex;
    return Format::Auto;
}

FirmwareResult parseFirmware(char *data, std::size_t size, Format format, NameHint hint)
{
    const bool byName = format == Format::Auto && hint == NameHint::Binary;
    if (format == Format::Auto)
        format = detectFormat(data, size, hint);
    switch (format) {
    case Format::Hex: {
        HexResult result = parseIntelHex(std::string_view(data, size));
        if (auto *error = std::get_if<HexError>(&result))
            return FirmwareError{Format::Hex, error->message()};
        auto &hex = std::get<HexImage>(result);
        return FirmwareImage{Format::Hex, std::move(hex.bytes), std::move(hex.ranges), {}};
    }
    case Format::Elf: {
        ElfResult result = parseElf(data, size);
        if (auto *error = std::get_if<ElfError>(&result))
            return FirmwareError{Format::Elf, std::move(error->reason)};
        auto &elf = std::get<ElfImage>(result);
        return FirmwareImage{Format::Elf, std::move(elf.bytes), std::move(elf.ranges),
                             std::move(elf.leftOut)};
    }
    case Format::Binary:
        if (byName && isIntelHexText(std::string_view(data, size)))
            return FirmwareError{Format::Binary, kHexTextAsBinary};
        return parseBinary(data, size);
    case Format::Auto:
        break;
    }
    return FirmwareError{Format::Auto, kUnknownFormat};
}

} // namespace firmware
