// SPDX-License-Identifier: MIT
// Strict Intel HEX reader for the firmware image. Standard library only, so the
// parser can be fuzzed and tested without Qt.
#pragma once

#include "firmware/image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace firmware {

struct HexError
{
    // 1-based line number. Errors about the file as a whole (no records at all,
    // no end-of-file record) name the line after the last one, where the
    // missing record was expected.
    std::size_t line = 0;
    std::string reason;

    // "line 12: checksum mismatch (expected 0x3C, found 0x3D)"
    std::string message() const;
};

struct HexImage
{
    // The image from address 0 up to the highest address written; bytes no
    // record wrote are 0xFF (erased flash). 1 <= size() <= kMaxImageSize.
    std::vector<std::uint8_t> bytes;
    // The addresses the data records wrote, ascending, adjacent records merged.
    std::vector<AddressRange> ranges;
};

using HexResult = std::variant<HexImage, HexError>;

// Parses the whole text of an Intel HEX file. Lines are split at '\n'; blanks
// (space, tab, CR) around a record and blank lines are ignored. Record types
// 00, 01, 02, 03, 04 and 05 are understood; the file must end with a type 01
// record, after which only blank lines may follow: anything else there (NUL or
// Ctrl+Z padding, more text) means the file is not what its records say. Any
// malformed record, data that overlaps earlier data or falls outside the image,
// a file without records and one without data bytes give a HexError.
HexResult parseIntelHex(std::string_view text);

} // namespace firmware
