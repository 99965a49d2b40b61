// SPDX-License-Identifier: MIT
#include "firmware/elfimage.h"

#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace firmware {

namespace {

// avr-gcc's linker scripts put what is not flash at these load addresses (avr-libc's
// <avr/eeprom.h>, <avr/fuse.h>, <avr/lock.h>, <avr/signature.h>); an upload to flash must not
// carry them.
constexpr std::uint64_t kAvrFirstNonFlash = 0x810000;

struct AvrRegion
{
    std::uint64_t first;
    const char *name;
};
constexpr AvrRegion kAvrRegions[] = {
    {0x810000, "EEPROM"},    {0x820000, "fuses"},          {0x830000, "lock bits"},
    {0x840000, "signature"}, {0x850000, "user signature"},
};
constexpr std::size_t kAvrRegionCount = sizeof kAvrRegions / sizeof kAvrRegions[0];

std::size_t avrRegionOf(std::uint64_t address)
{
    std::size_t region = 0;
    while (region + 1 < kAvrRegionCount && address >= kAvrRegions[region + 1].first)
        ++region;
    return region;
}

struct ElfDeleter
{
    void operator()(Elf *elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfDeleter>;

struct Segment
{
    std::size_t index; // in the program header table
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t offset;
    std::uint64_t size;
};

std::string segmentName(std::size_t index)
{
    return "segment " + std::to_string(index);
}

std::string libelfSays()
{
    const char *message = elf_errmsg(-1);
    return message ? message : "unknown libelf error";
}

ElfError fail(std::string reason)
{
    return ElfError{std::move(reason)};
}

// The identification bytes libelf needs before it will call the file ELF at all; checked here
// so that the reason can be told.
std::string identProblem(const unsigned char *ident, std::size_t size)
{
    if (size < EI_NIDENT)
        return "truncated ELF header: the file has " + byteCount(size) +
               ", its identification alone has " + std::to_string(EI_NIDENT);
    if (ident[EI_CLASS] != ELFCLASS32 && ident[EI_CLASS] != ELFCLASS64)
        return "ELF header: unknown class " + std::to_string(ident[EI_CLASS]) +
               " (neither 32- nor 64-bit)";
    if (ident[EI_DATA] != ELFDATA2LSB && ident[EI_DATA] != ELFDATA2MSB)
        return "ELF header: unknown byte order " + std::to_string(ident[EI_DATA]);
    if (ident[EI_VERSION] != EV_CURRENT)
        return "ELF header: unknown version " + std::to_string(ident[EI_VERSION]);
    const std::size_t header =
        ident[EI_CLASS] == ELFCLASS32 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr);
    if (size < header)
        return "truncated ELF header: the file has " + byteCount(size) + ", a " +
               (ident[EI_CLASS] == ELFCLASS32 ? "32" : "64") + "-bit ELF header " +
               std::to_string(header);
    return {};
}

} // namespace

bool hasElfMagic(const char *data, std::size_t size)
{
    return size >= SELFMAG && std::memcmp(data, ELFMAG, SELFMAG) == 0;
}

ElfResult parseElf(char *data, std::size_t size)
{
    // libelf wants to be told which version of the format its caller speaks, once.
    static const unsigned version = elf_version(EV_CURRENT);
    if (version == EV_NONE)
        return fail("libelf does not support ELF version " + std::to_string(EV_CURRENT));
    if (!hasElfMagic(data, size))
        return fail("not an ELF file (no ELF magic number)");
    const std::string problem = identProblem(reinterpret_cast<unsigned char *>(data), size);
    if (!problem.empty())
        return fail(problem);

    const ElfHandle elf(elf_memory(data, size));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
        return fail("malformed ELF file: " + libelfSays());
    GElf_Ehdr header;
    if (!gelf_getehdr(elf.get(), &header))
        return fail("malformed ELF header: " + libelfSays());
    // libelf shortens a table that does not fit in the file to the entries that do: say so
    // rather than read fewer segments than the file declares.
    std::size_t count = header.e_phnum;
    if (count == PN_XNUM && elf_getphdrnum(elf.get(), &count) != 0)
        return fail("malformed ELF header: " + libelfSays());
    const std::size_t entry = gelf_fsize(elf.get(), ELF_T_PHDR, 1, EV_CURRENT);
    if (count > 0 &&
        (entry == 0 || header.e_phoff > size || count > (size - header.e_phoff) / entry))
        return fail("the program header table (" + std::to_string(count) + " entries of " +
                    byteCount(entry) + " at file offset " + addressText(header.e_phoff) +
                    ") goes past the end of the file (" + byteCount(size) + ")");
    const bool avr = header.e_machine == EM_AVR;

    std::vector<Segment> kept;
    std::uint64_t leftOutBytes[kAvrRegionCount] = {};
    std::uint64_t leftOutFirst[kAvrRegionCount] = {};
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), int(i), &ph))
            return fail("program header " + std::to_string(i) + " cannot be read: " + libelfSays());
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0)
            continue;
        if (ph.p_filesz > ph.p_memsz)
            return fail(segmentName(i) + ": its file size (" + byteCount(ph.p_filesz) +
                        ") is larger than its memory size (" + byteCount(ph.p_memsz) + ")");
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            return fail(segmentName(i) + ": its " + byteCount(ph.p_filesz) + " at file offset " +
                        addressText(ph.p_offset) + " go past the end of the file (" +
                        byteCount(size) + ")");
        if (avr && ph.p_paddr >= kAvrFirstNonFlash) {
            const std::size_t region = avrRegionOf(ph.p_paddr);
            if (leftOutBytes[region] == 0 || ph.p_paddr < leftOutFirst[region])
                leftOutFirst[region] = ph.p_paddr;
            leftOutBytes[region] += ph.p_filesz;
            continue;
        }
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - ph.p_paddr;
        const std::uint64_t last = ph.p_filesz - 1 > room
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : ph.p_paddr + ph.p_filesz - 1;
        if (last >= kMaxImageSize)
            return fail(segmentName(i) + ": data at " + rangeText(ph.p_paddr, last) +
                        " goes past the " + std::to_string(kMaxImageSize) +
                        "-byte image (last address " + addressText(kMaxImageSize - 1) + ")");
        kept.push_back(Segment{i, ph.p_paddr, last, ph.p_offset, ph.p_filesz});
    }

    std::string leftOut;
    for (std::size_t r = 0; r < kAvrRegionCount; ++r) {
        if (leftOutBytes[r] == 0)
            continue;
        leftOut += (leftOut.empty() ? "EEPROM and fuse data left out: " : ", ") +
                   byteCount(leftOutBytes[r]) + " at " + addressText(leftOutFirst[r]) + " (" +
                   kAvrRegions[r].name + ")";
    }
    if (kept.empty())
        return fail(std::string(leftOut.empty() ? "" : "only EEPROM and fuse data: ") +
                    "no loadable segment holds flash data (PT_LOAD with a file size above 0): "
                    "there is nothing to upload");

    // Sorted by address, two segments overlap only if two neighbours do.
    std::sort(kept.begin(), kept.end(),
              [](const Segment &a, const Segment &b) { return a.first < b.first; });
    for (std::size_t k = 1; k < kept.size(); ++k) {
        const Segment &before = kept[k - 1];
        const Segment &after = kept[k];
        if (after.first <= before.last) {
            const Segment &later = std::max(before, after, [](const Segment &a, const Segment &b) {
                return a.index < b.index;
            });
            const Segment &earlier = &later == &before ? after : before;
            return fail(segmentName(later.index) + ": data at " +
                        rangeText(later.first, later.last) + " overlaps " +
                        segmentName(earlier.index) + " at " + addressText(after.first));
        }
    }

    ElfImage image;
    image.bytes.assign(std::size_t(kept.back().last + 1), 0xFF);
    std::vector<AddressRange> ranges;
    for (const Segment &s : kept) {
        // The library reads the bytes, and checks once more that the file holds them.
        Elf_Data *chunk = elf_getdata_rawchunk(elf.get(), std::int64_t(s.offset),
                                               std::size_t(s.size), ELF_T_BYTE);
        if (!chunk || !chunk->d_buf || chunk->d_size != s.size)
            return fail(segmentName(s.index) + ": cannot be read: " + libelfSays());
        std::memcpy(image.bytes.data() + s.first, chunk->d_buf, std::size_t(s.size));
        ranges.push_back(AddressRange{std::uint32_t(s.first), std::uint32_t(s.last)});
    }
    image.ranges = mergedRanges(std::move(ranges));
    image.leftOut = std::move(leftOut);
    return image;
}

} // namespace firmware
