// SPDX-License-Identifier: MIT
// The flash image in an ELF executable for a microcontroller (avr-gcc, arm-none-eabi-gcc), the
// bytes objcopy would take: its allocated sections at their load addresses. Read from the bytes
// by our own code (elfheaders.h), the same on every platform; no Qt, so it can be fuzzed alone.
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
    // From address 0 to the highest address a section fills, gaps 0xFF. 1 <= size() <= 65535.
    std::vector<std::uint8_t> bytes;
    // The addresses the kept sections fill, ascending, adjacent ones merged.
    std::vector<AddressRange> ranges;
    // For an AVR file with EEPROM, fuse, lock bit or signature data, the line that says it was
    // left out: "EEPROM and fuse data left out: 16 bytes at 0x810000 (EEPROM), ..."; else empty.
    std::string leftOut;
    // Where each section taken lies in the file and in the image, in address order.
    struct Piece
    {
        std::uint64_t offset;
        std::uint32_t address;
        std::uint32_t size;
    };
    std::vector<Piece> pieces;
};

struct ElfError
{
    std::string reason; // "segment 2: data at 0xF000-0x10FFF goes past the 65535-byte image ..."
};

using ElfResult = std::variant<ElfImage, ElfError>;

// The file starts with ELF's magic number, 0x7F 'E' 'L' 'F'.
bool hasElfMagic(const char *data, std::size_t size);

// Reads the image out of the ELF file in `data`; nothing is read outside it.
// Only a 32-bit executable (ET_EXEC) for AVR (EM_AVR) or ARM (EM_ARM) without a program
// interpreter or dynamic section is firmware; any other ELF file is refused with what it is.
// The image is the sections that are allocated and hold data (SHF_ALLOC, not SHT_NOBITS, not
// empty), each at its segment's physical address plus its offset in that segment, as objcopy
// -O binary/ihex takes them; when every physical address is 0 and there are several loadable
// segments, objcopy takes the sections' own addresses, and so does this reader. In an AVR file,
// data in EEPROM (0x810000, 64 KiB), fuses (0x820000), lock bits (0x830000), signature
// (0x840000) or user signature (0x850000, 1 KiB each) is not flash and is left out; other data
// at 0x800000 and up is refused. A header, table, section or segment that runs past the end of
// the file, a file without section headers, header tables with entries of a non-standard size,
// overlapping data, data past the 65535-byte image and a file without such data give an
// ElfError.
ElfResult parseElf(const char *data, std::size_t size);

} // namespace firmware
