// SPDX-License-Identifier: MIT
#include "firmware/elfimage.h"

#include "firmware/elfheaders.h"
#include "firmware/elfkind.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace firmware {

namespace {

// avr-gcc's linker scripts (binutils' avr*.x, avr-libc's <avr/eeprom.h>, <avr/fuse.h>,
// <avr/lock.h>, <avr/signature.h>) put what is not flash at 0x800000 and up: RAM, then these
// memories with these default lengths. An upload to flash must not carry them.
constexpr std::uint64_t kAvrFirstNonFlash = 0x800000;

struct AvrRegion
{
    std::uint64_t first;
    std::uint64_t size;
    const char *name;
};
constexpr AvrRegion kAvrRegions[] = {
    {0x810000, 0x10000, "EEPROM"},       {0x820000, 0x400, "fuses"},
    {0x830000, 0x400, "lock bits"},      {0x840000, 0x400, "signature"},
    {0x850000, 0x400, "user signature"},
};
constexpr std::size_t kAvrRegionCount = sizeof kAvrRegions / sizeof kAvrRegions[0];

// The region that holds all of first..last, or kAvrRegionCount for none.
std::size_t avrRegionOf(std::uint64_t first, std::uint64_t last)
{
    std::size_t region = 0;
    while (region < kAvrRegionCount &&
           !(first >= kAvrRegions[region].first &&
             last - kAvrRegions[region].first < kAvrRegions[region].size))
        ++region;
    return region;
}

// A section's bytes and where they go.
struct Piece
{
    std::string name;  // "section .text"
    std::size_t index; // in the section table: the later of two that overlap is named first
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t offset;
    std::uint64_t size;
};

ElfError fail(std::string reason)
{
    return ElfError{std::move(reason)};
}

// The PT_LOAD segment that holds the section both in the file and in memory, as objcopy looks
// for it; headers a linker mapped into a segment are in it but are no section's bytes.
const elf::Segment *segmentOf(const elf::Section &sh, const std::vector<elf::Segment> &loads)
{
    for (const elf::Segment &ph : loads)
        if (sh.offset >= ph.offset && sh.size <= ph.filesz &&
            sh.offset - ph.offset <= ph.filesz - sh.size && sh.addr >= ph.vaddr &&
            sh.size <= ph.memsz && sh.addr - ph.vaddr <= ph.memsz - sh.size)
            return &ph;
    return nullptr;
}

std::string pastTheImage(const Piece &p)
{
    return p.name + ": data at " + rangeText(p.first, p.last) + " goes past the " +
           std::to_string(kMaxImageSize) + "-byte image (last address " +
           addressText(kMaxImageSize - 1) + ")";
}

} // namespace

bool hasElfMagic(const char *data, std::size_t size)
{
    return size >= 4 && std::memcmp(data,
                                    "\x7F"
                                    "ELF",
                                    4) == 0;
}

ElfResult parseElf(const char *text, std::size_t size)
{
    const auto *data = reinterpret_cast<const std::uint8_t *>(text);
    if (size == 0)
        return fail("the file is empty: there is nothing to upload");
    if (!hasElfMagic(text, size))
        return fail("not an ELF file (no ELF magic number)");
    auto header = elf::readHeader(data, size);
    if (const auto *error = std::get_if<elf::Error>(&header))
        return fail(error->reason);
    const elf::Header &h = std::get<elf::Header>(header);

    // Another machine, class or file type: only far enough to say what it is.
    if (!elf::mayBeFirmware(h))
        return fail(elf::notFirmware(h, elf::readTraitsLeniently(data, size, h)));

    auto read = elf::readTables(data, size, h);
    if (const auto *error = std::get_if<elf::Error>(&read))
        return fail(error->reason);
    const elf::Tables &tables = std::get<elf::Tables>(read);
    const std::string bad = elf::notFirmware(h, tables.traits);
    if (!bad.empty())
        return fail(bad);

    const std::string nothing =
        "no loadable segment holds flash data (PT_LOAD with a file size above 0): there is "
        "nothing to upload";
    if (tables.loads.empty())
        return fail(nothing);

    // objcopy (BFD) takes a section's own address as its load address when no program header
    // has a physical address and more than one segment is loaded: the linker left them unset.
    const bool ownAddresses = !tables.physicalAddresses && tables.loadCount > 1;
    std::vector<Piece> pieces;
    for (const elf::Section &sh : tables.sections) {
        const elf::Segment *ph = segmentOf(sh, tables.loads);
        if (!ph)
            return fail(sh.name + ": its " + byteCount(sh.size) + " at file offset " +
                        addressText(sh.offset) +
                        " lie in no loadable segment, so they have no load address");
        const std::uint64_t first = ownAddresses ? sh.addr : ph->paddr + (sh.offset - ph->offset);
        pieces.push_back(Piece{sh.name, sh.index, first, 0, sh.offset, sh.size});
    }

    const bool avr = h.machine == elf::kMachineAvr;
    std::vector<Piece> kept;
    std::uint64_t leftOutBytes[kAvrRegionCount] = {};
    std::uint64_t leftOutFirst[kAvrRegionCount] = {};
    for (Piece &p : pieces) {
        const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - p.first;
        p.last =
            p.size - 1 > room ? std::numeric_limits<std::uint64_t>::max() : p.first + p.size - 1;
        if (avr && p.first >= kAvrFirstNonFlash) {
            const std::size_t region = avrRegionOf(p.first, p.last);
            if (region == kAvrRegionCount)
                return fail(pastTheImage(p) +
                            " and is not in the AVR's EEPROM, fuses, lock bits or signature");
            if (leftOutBytes[region] == 0 || p.first < leftOutFirst[region])
                leftOutFirst[region] = p.first;
            leftOutBytes[region] += p.size;
            continue;
        }
        kept.push_back(p);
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
        return fail(std::string(leftOut.empty() ? "" : "only EEPROM and fuse data: ") + nothing);

    // Sorted by address, two pieces overlap only if two neighbours do; the first is the lowest.
    std::sort(kept.begin(), kept.end(),
              [](const Piece &a, const Piece &b) { return a.first < b.first; });
    for (const Piece &p : kept) {
        if (p.last < kMaxImageSize)
            continue;
        // Nothing at all in the image's addresses: the whole program sits elsewhere, as a
        // Cortex-M program linked for its flash at 0x08000000 does.
        if (kept.front().first >= kMaxImageSize)
            return fail(pastTheImage(p) + ": the program was linked for address " +
                        addressText(kept.front().first) +
                        ", but this bootloader writes flash from address 0x0000");
        return fail(pastTheImage(p));
    }
    for (std::size_t k = 1; k < kept.size(); ++k) {
        const Piece &before = kept[k - 1];
        const Piece &after = kept[k];
        if (after.first <= before.last) {
            const Piece &later = before.index > after.index ? before : after;
            const Piece &earlier = &later == &before ? after : before;
            return fail(later.name + ": data at " + rangeText(later.first, later.last) +
                        " overlaps " + earlier.name + " at " + addressText(after.first));
        }
    }

    ElfImage image;
    image.bytes.assign(std::size_t(kept.back().last + 1), 0xFF);
    std::vector<AddressRange> ranges;
    for (const Piece &p : kept) {
        std::memcpy(image.bytes.data() + p.first, data + p.offset, std::size_t(p.size));
        ranges.push_back(AddressRange{std::uint32_t(p.first), std::uint32_t(p.last)});
        image.pieces.push_back(
            ElfImage::Piece{p.offset, std::uint32_t(p.first), std::uint32_t(p.size)});
    }
    image.ranges = mergedRanges(std::move(ranges));
    image.leftOut = std::move(leftOut);
    return image;
}

} // namespace firmware
