// SPDX-License-Identifier: MIT
// The flash image in an ELF executable for a microcontroller (avr-gcc, arm-none-eabi-gcc), the
// bytes objcopy would take: its allocated sections at their load addresses. Headers are decoded
// by libelf (elfutils); no Qt, so the reader can be fuzzed on its own.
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
// bytes are the caller's to give up; nothing is read outside them.
// Only a 32-bit executable (ET_EXEC) for AVR (EM_AVR) or ARM (EM_ARM) without a program
// interpreter or dynamic section is firmware; any other ELF file is refused with what it is.
// With section headers, the image is the sections that are allocated and hold data (SHF_ALLOC,
// not SHT_NOBITS, not empty), each at its segment's physical address plus its offset in that
// segment, as objcopy -O binary/ihex takes them; without, the PT_LOAD segments' file contents
// at their physical addresses. In an AVR file, data in EEPROM (0x810000, 64 KiB), fuses
// (0x820000), lock bits (0x830000), signature (0x840000) or user signature (0x850000, 1 KiB
// each) is not flash and is left out; other data at 0x800000 and up is refused. Header tables
// with entries of a non-standard size, overlapping data, data past the 65535-byte image, a file
// without such data and a truncated or malformed file give an ElfError.
ElfResult parseElf(char *data, std::size_t size);

} // namespace firmware
