// SPDX-License-Identifier: MIT
// The headers of an ELF file read from its bytes (System V ABI, "ELF" chapter): the ELF header,
// the program headers and the section headers with their names, in either byte order. Every
// part read is checked to lie inside the file first. Standard library only, the same on every
// platform, so that it can be fuzzed as it ships.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace firmware::elf {

// The values of the ELF format this reader needs, as the System V ABI numbers them.
constexpr std::size_t kIdentSize = 16;
constexpr unsigned kClass32 = 1, kClass64 = 2;
constexpr unsigned kDataLsb = 1, kDataMsb = 2;
constexpr unsigned kVersionCurrent = 1;
constexpr unsigned kTypeRel = 1, kTypeExec = 2, kTypeDyn = 3, kTypeCore = 4;
constexpr unsigned kMachineNone = 0, kMachineSparcV9 = 43, kMachine386 = 3, kMachineMips = 8,
                   kMachinePpc = 20, kMachinePpc64 = 21, kMachineS390 = 22, kMachineArm = 40,
                   kMachineX86_64 = 62, kMachineAvr = 83, kMachineAarch64 = 183,
                   kMachineRiscv = 243;
constexpr std::uint32_t kSegmentLoad = 1, kSegmentDynamic = 2, kSegmentInterp = 3;
constexpr std::uint32_t kSectionNobits = 8, kSectionDynamic = 6;
constexpr std::uint64_t kSectionAlloc = 0x2;
constexpr std::int64_t kDynamicNull = 0, kDynamicFlags1 = 0x6ffffffb;
constexpr std::uint64_t kFlags1Pie = 0x08000000;

struct Segment
{
    std::uint32_t type = 0;
    std::uint64_t offset = 0, vaddr = 0, paddr = 0, filesz = 0, memsz = 0;
};

struct Section
{
    std::string name;      // "section .text", or "section 3" when it has no name
    std::size_t index = 0; // in the section header table
    std::uint64_t addr = 0, offset = 0, size = 0;
};

struct Header
{
    bool is64 = false;
    bool bigEndian = false;
    unsigned type = 0;
    unsigned machine = 0;
};

struct Error
{
    std::string reason;
};

// The identification and the ELF header: enough to say what the file is.
std::variant<Header, Error> readHeader(const std::uint8_t *data, std::size_t size);

// What the program headers say of the kind of file, read from the entries that lie inside it
// without complaint about the rest: to tell a host program from a library, not to load.
struct Traits
{
    bool interpreter = false; // names a program interpreter (PT_INTERP)
    bool dynamic = false;     // has a dynamic segment (or, from readTables, section)
    bool pie = false;         // its dynamic segment marks it a position-independent executable
};
Traits readTraitsLeniently(const std::uint8_t *data, std::size_t size, const Header &header);

// What the image is read from.
struct Tables
{
    std::vector<Segment> loads;     // the PT_LOAD segments with file bytes, in table order
    std::vector<Section> sections;  // the allocated sections with file bytes, named
    Traits traits;                  // no pie: a file that may be firmware is ET_EXEC
    std::size_t loadCount = 0;      // PT_LOAD segments, with file bytes or not
    bool physicalAddresses = false; // some program header has a physical address other than 0
};

// The program headers and section headers strictly: a table, the section name string table, a
// loaded segment or an allocated section that runs past the end of the file, entries of a size
// other than the standard one, a file without section headers, and more segments or sections
// than firmware can have give an Error.
std::variant<Tables, Error> readTables(const std::uint8_t *data, std::size_t size,
                                       const Header &header);

} // namespace firmware::elf
