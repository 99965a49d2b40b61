// SPDX-License-Identifier: MIT
// The flash image in an ELF file as a toolchain writes it (avr-gcc, arm-none-eabi-gcc): the file
// contents of its loadable segments placed by their physical (load) addresses. Headers are
// decoded by libelf (elfutils); no Qt, so the reader can be fuzzed on its own.
#pragma once

#include "firmware/image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace firmware {

struct ElfImage
{
    // From address 0 to the highest address a segment fills, gaps 0xFF. 1 <= size() <= 65535.
    std::vector<std::uint8_t> bytes;
    // The addresses the kept segments fill, ascending, adjacent segments merged.
    std::vector<AddressRange> ranges;
    // For an AVR file with EEPROM, fuse, lock bit or signature data, the line that says it was
    // left out: "EEPROM and fuse data left out: 16 bytes at 0x810000 (EEPROM), ..."; else empty.
    std::string leftOut;
};

struct ElfError
{
    std::string reason; // "segment 2: data at 0xF000-0x10FFF goes past the 65535-byte image ..."
};

using ElfResult = std::variant<ElfImage, ElfError>;

// The file starts with ELF's magic number, 0x7F 'E' 'L' 'F'.
bool hasElfMagic(const char *data, std::size_t size);

// Reads the image out of the ELF file in `data`. libelf may convert headers in place, so the
// bytes are the caller's to give up; nothing is read outside them. Segments of type PT_LOAD with
// a file size above 0 are placed at their physical address; in an AVR file (EM_AVR) those at
// 0x810000 and above are not flash and are left out. Overlapping segments, data past the
// 65535-byte image, a file without such data and a truncated or malformed file give an ElfError.
ElfResult parseElf(char *data, std::size_t size);

} // namespace firmware
