// SPDX-License-Identifier: MIT
#include "firmware/elfheaders.h"

#include "firmware/image.h"

#include <algorithm>
#include <cstring>

namespace firmware::elf {

namespace {

// Where the fields lie (System V ABI): the 32- and 64-bit layouts differ in the width of
// addresses and offsets, and a 64-bit program header moves p_flags to the front.
constexpr std::size_t kHeader32 = 52, kHeader64 = 64;
constexpr std::size_t kSegment32 = 32, kSegment64 = 56;
constexpr std::size_t kSection32 = 40, kSection64 = 64;
// e_phnum of 0xFFFF, e_shstrndx of 0xFFFF and e_shnum of 0 (with a table) mean that the real
// value is in section 0, for files with more entries than 16 bits count.
constexpr unsigned kExtendedCount = 0xFFFF;
// Firmware has a handful of segments, and every section kept holds at least one of the image's
// bytes (or of the AVR's memories beside flash); far more is a damaged or hostile file, whose
// sections would each be looked for in every segment.
constexpr std::size_t kMaxLoads = 1024;
constexpr std::size_t kMaxSections = 0x20000;

// Fields of the file in its own byte order. Callers check that what they read lies inside.
class Fields
{
public:
    Fields(const std::uint8_t *data, const Header &header)
        : data_(data), big_(header.bigEndian), is64_(header.is64)
    {
    }

    std::uint64_t unsignedAt(std::size_t offset, std::size_t width) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value |= std::uint64_t{data_[offset + (big_ ? width - 1 - i : i)]} << (8 * i);
        return value;
    }
    unsigned half(std::size_t offset) const { return unsigned(unsignedAt(offset, 2)); }
    std::uint32_t word(std::size_t offset) const { return std::uint32_t(unsignedAt(offset, 4)); }
    // An address, offset or size: 4 bytes in a 32-bit file, 8 in a 64-bit one.
    std::uint64_t address(std::size_t offset) const { return unsignedAt(offset, is64_ ? 8 : 4); }

    Segment segmentAt(std::size_t at) const
    {
        Segment s;
        s.type = word(at);
        if (is64_) {
            s.offset = address(at + 8);
            s.vaddr = address(at + 16);
            s.paddr = address(at + 24);
            s.filesz = address(at + 32);
            s.memsz = address(at + 40);
        } else {
            s.offset = address(at + 4);
            s.vaddr = address(at + 8);
            s.paddr = address(at + 12);
            s.filesz = address(at + 16);
            s.memsz = address(at + 20);
        }
        return s;
    }

private:
    const std::uint8_t *data_;
    bool big_;
    bool is64_;
};

// The header's table fields, with the counts section 0 holds for large files filled in.
struct Layout
{
    std::uint64_t phoff = 0, shoff = 0;
    unsigned phentsize = 0, shentsize = 0;
    std::uint64_t phnum = 0, shnum = 0, shstrndx = 0;
};

Layout layoutOf(const Fields &f, bool is64)
{
    Layout l;
    l.phoff = f.address(is64 ? 32 : 28);
    l.shoff = f.address(is64 ? 40 : 32);
    const std::size_t sizes = is64 ? 54 : 42; // e_phentsize, then five more halves
    l.phentsize = f.half(sizes);
    l.phnum = f.half(sizes + 2);
    l.shentsize = f.half(sizes + 4);
    l.shnum = f.half(sizes + 6);
    l.shstrndx = f.half(sizes + 8);
    return l;
}

bool fits(std::uint64_t offset, std::uint64_t length, std::size_t size)
{
    return offset <= size && length <= size - offset;
}

std::string pastTheEnd(std::size_t size)
{
    return " past the end of the file (" + byteCount(size) + "): the file is truncated";
}

// Empty if a table of `count` entries of `entry` bytes at `offset` lies inside the file and
// declares entries of the standard size; else why not.
std::string tableProblem(const char *table, std::uint64_t count, std::uint64_t offset,
                         unsigned declared, std::size_t entry, bool is64, std::size_t size)
{
    if (count == 0)
        return {};
    if (declared != entry)
        return std::string("the ") + table + " table declares entries of " + byteCount(declared) +
               ", a " + (is64 ? "64" : "32") + "-bit ELF file's have " + std::to_string(entry);
    if (offset > size || count > (size - offset) / entry)
        return std::string("the ") + table + " table (" + std::to_string(count) +
               (count == 1 ? " entry of " : " entries of ") + byteCount(entry) +
               " at file offset " + addressText(offset) + ") goes" + pastTheEnd(size);
    return {};
}

// The NUL-terminated name at `at` in the string table of `length` bytes at `offset`, or empty
// when it is none. Names are looked for in the first bytes only: a table without NULs must not
// cost a scan of the whole table per section.
std::string nameAt(const std::uint8_t *data, std::uint64_t offset, std::uint64_t length,
                   std::uint64_t at)
{
    constexpr std::uint64_t kLongestName = 256;
    if (at >= length)
        return {};
    const auto *first = reinterpret_cast<const char *>(data + offset + at);
    const void *end = std::memchr(first, '\0', std::size_t(std::min(length - at, kLongestName)));
    return end ? std::string(first, static_cast<const char *>(end)) : std::string();
}

} // namespace

std::variant<Header, Error> readHeader(const std::uint8_t *data, std::size_t size)
{
    if (size < kIdentSize)
        return Error{"truncated ELF header: the file has " + byteCount(size) +
                     ", its identification alone has " + std::to_string(kIdentSize)};
    Header h;
    const unsigned elfClass = data[4];
    const unsigned order = data[5];
    if (elfClass != kClass32 && elfClass != kClass64)
        return Error{"ELF header: unknown class " + std::to_string(elfClass) +
                     " (neither 32- nor 64-bit)"};
    if (order != kDataLsb && order != kDataMsb)
        return Error{"ELF header: unknown byte order " + std::to_string(order)};
    if (data[6] != kVersionCurrent)
        return Error{"ELF header: unknown version " + std::to_string(data[6])};
    h.is64 = elfClass == kClass64;
    h.bigEndian = order == kDataMsb;
    const std::size_t headerSize = h.is64 ? kHeader64 : kHeader32;
    if (size < headerSize)
        return Error{"truncated ELF header: the file has " + byteCount(size) + ", a " +
                     (h.is64 ? "64" : "32") + "-bit ELF header " + std::to_string(headerSize)};
    const Fields f(data, h);
    h.type = f.half(16);
    h.machine = f.half(18);
    return h;
}

Traits readTraitsLeniently(const std::uint8_t *data, std::size_t size, const Header &header)
{
    const Fields f(data, header);
    const Layout l = layoutOf(f, header.is64);
    const std::size_t entry = header.is64 ? kSegment64 : kSegment32;
    Traits traits;
    if (l.phentsize != entry || l.phnum == kExtendedCount || l.phoff > size)
        return traits;
    const std::uint64_t whole = std::min<std::uint64_t>(l.phnum, (size - l.phoff) / entry);
    for (std::uint64_t i = 0; i < whole; ++i) {
        const Segment s = f.segmentAt(std::size_t(l.phoff + i * entry));
        traits.interpreter = traits.interpreter || s.type == kSegmentInterp;
        if (s.type != kSegmentDynamic || traits.dynamic)
            continue;
        traits.dynamic = true;
        // Its entries of a tag and a value, to a DT_NULL entry: a -static-pie program has no
        // interpreter and is told from a library by DT_FLAGS_1's DF_1_PIE alone.
        const std::size_t width = header.is64 ? 8 : 4;
        const std::uint64_t end = fits(s.offset, s.filesz, size) ? s.offset + s.filesz : 0;
        for (std::uint64_t at = s.offset; at + 2 * width <= end; at += 2 * width) {
            const std::uint64_t tag = f.address(std::size_t(at));
            if (tag == kDynamicNull)
                break;
            if (tag == std::uint64_t(kDynamicFlags1))
                traits.pie = (f.address(std::size_t(at + width)) & kFlags1Pie) != 0;
        }
    }
    return traits;
}

std::variant<Tables, Error> readTables(const std::uint8_t *data, std::size_t size,
                                       const Header &header)
{
    const Fields f(data, header);
    Layout l = layoutOf(f, header.is64);
    const std::size_t phEntry = header.is64 ? kSegment64 : kSegment32;
    const std::size_t shEntry = header.is64 ? kSection64 : kSection32;
    const bool is64 = header.is64;

    if (l.shoff == 0) {
        l.shnum = 0;
    } else if (l.shnum == 0 || l.phnum == kExtendedCount || l.shstrndx == kExtendedCount) {
        std::string bad =
            tableProblem("section header", 1, l.shoff, l.shentsize, shEntry, is64, size);
        if (!bad.empty())
            return Error{bad};
        // sh_size, sh_link and sh_info of section 0.
        const auto zero = std::size_t(l.shoff);
        if (l.shnum == 0)
            l.shnum = f.address(zero + (is64 ? 32 : 20));
        if (l.shstrndx == kExtendedCount)
            l.shstrndx = f.word(zero + (is64 ? 40 : 24));
        if (l.phnum == kExtendedCount)
            l.phnum = f.word(zero + (is64 ? 44 : 28));
    }

    Tables t;
    std::string bad =
        tableProblem("program header", l.phnum, l.phoff, l.phentsize, phEntry, is64, size);
    if (!bad.empty())
        return Error{bad};
    for (std::uint64_t i = 0; i < l.phnum; ++i) {
        const Segment s = f.segmentAt(std::size_t(l.phoff + i * phEntry));
        t.traits.interpreter = t.traits.interpreter || s.type == kSegmentInterp;
        t.traits.dynamic = t.traits.dynamic || s.type == kSegmentDynamic;
        t.physicalAddresses = t.physicalAddresses || s.paddr != 0;
        if (s.type != kSegmentLoad)
            continue;
        ++t.loadCount;
        if (s.filesz == 0)
            continue;
        const std::string name = "segment " + std::to_string(i);
        if (s.filesz > s.memsz)
            return Error{name + ": its file size (" + byteCount(s.filesz) +
                         ") is larger than its memory size (" + byteCount(s.memsz) + ")"};
        if (!fits(s.offset, s.filesz, size))
            return Error{name + ": its " + byteCount(s.filesz) + " at file offset " +
                         addressText(s.offset) + " go" + pastTheEnd(size)};
        // Each section is looked for in every segment: keep that work small.
        if (t.loads.size() == kMaxLoads)
            return Error{"more than " + std::to_string(kMaxLoads) +
                         " loadable segments with data (PT_LOAD): no firmware has so many"};
        t.loads.push_back(s);
    }

    // Only the section headers say which bytes are the program's: without them, the headers a
    // linker maps into a segment would pass for code. objcopy refuses such a file too.
    if (l.shnum == 0)
        return Error{"the file has no section headers (as after strip --strip-sections), so "
                     "nothing tells the program's bytes from the file's own headers; objcopy "
                     "refuses it too (\"has no sections\"): use the file the linker wrote"};
    bad = tableProblem("section header", l.shnum, l.shoff, l.shentsize, shEntry, is64, size);
    if (!bad.empty())
        return Error{bad};
    std::vector<std::uint32_t> nameOffsets;
    for (std::uint64_t i = 0; i < l.shnum; ++i) {
        const auto at = std::size_t(l.shoff + i * shEntry);
        const std::uint32_t type = f.word(at + 4);
        t.traits.dynamic = t.traits.dynamic || type == kSectionDynamic;
        const std::uint64_t flags = f.address(at + 8);
        Section s;
        s.index = std::size_t(i);
        s.addr = f.address(at + (is64 ? 16 : 12));
        s.offset = f.address(at + (is64 ? 24 : 16));
        s.size = f.address(at + (is64 ? 32 : 20));
        if ((flags & kSectionAlloc) == 0 || type == kSectionNobits || s.size == 0)
            continue;
        // Each holds at least a byte of the image, or of the AVR's memories beside flash.
        if (t.sections.size() == kMaxSections)
            return Error{"more than " + std::to_string(kMaxSections) +
                         " allocated sections with data: no firmware has so many"};
        s.name = "section " + std::to_string(i);
        nameOffsets.push_back(f.word(at));
        t.sections.push_back(std::move(s));
    }

    if (l.shstrndx != 0) {
        if (l.shstrndx >= l.shnum)
            return Error{"the section name string table is section " + std::to_string(l.shstrndx) +
                         ", but the file has " + std::to_string(l.shnum) + " sections"};
        const auto at = std::size_t(l.shoff + l.shstrndx * shEntry);
        const bool nobits = f.word(at + 4) == kSectionNobits;
        const std::uint64_t offset = f.address(at + (is64 ? 24 : 16));
        const std::uint64_t length = f.address(at + (is64 ? 32 : 20));
        if (!nobits && !fits(offset, length, size))
            return Error{"the section name string table (section " + std::to_string(l.shstrndx) +
                         ", " + byteCount(length) + " at file offset " + addressText(offset) +
                         ") goes" + pastTheEnd(size)};
        for (std::size_t i = 0; i < t.sections.size() && !nobits; ++i) {
            const std::string name = nameAt(data, offset, length, nameOffsets[i]);
            if (!name.empty())
                t.sections[i].name = "section " + name;
        }
    }

    for (const Section &s : t.sections)
        if (!fits(s.offset, s.size, size))
            return Error{s.name + ": its " + byteCount(s.size) + " at file offset " +
                         addressText(s.offset) + " go" + pastTheEnd(size)};
    return t;
}

} // namespace firmware::elf
