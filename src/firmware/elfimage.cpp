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

struct ElfDeleter
{
    void operator()(Elf *elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfDeleter>;

// File bytes that become image bytes: a section, or a segment in a file without sections.
struct Piece
{
    std::string name;  // "section .text", "segment 1"
    std::size_t index; // in its header table: the later of two that overlap is named first
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t offset;
    std::uint64_t size;
};

struct Section
{
    std::string name;
    GElf_Shdr header;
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

std::string classText(Elf *elf)
{
    return gelf_getclass(elf) == ELFCLASS32 ? "32-bit" : "64-bit";
}

// libelf reads every entry of a header table at its standard size, whatever the header
// declares: an entry of another size would be read as garbage, or a segment missed.
std::string tableProblem(Elf *elf, const char *table, std::size_t count, std::uint64_t offset,
                         std::size_t declaredEntry, Elf_Type type, std::size_t fileSize)
{
    if (count == 0)
        return {};
    const std::size_t entry = gelf_fsize(elf, type, 1, EV_CURRENT);
    if (declaredEntry != entry)
        return std::string("the ") + table + " table declares entries of " +
               byteCount(declaredEntry) + ", a " + classText(elf) + " ELF file's have " +
               std::to_string(entry);
    if (offset > fileSize || count > (fileSize - offset) / entry)
        return std::string("the ") + table + " table (" + std::to_string(count) + " entries of " +
               byteCount(entry) + " at file offset " + addressText(offset) +
               ") goes past the end of the file (" + byteCount(fileSize) + ")";
    return {};
}

// What a machine number means to someone who built for the wrong one.
std::string machineText(unsigned machine)
{
    switch (machine) {
    case EM_AVR:
        return "AVR";
    case EM_ARM:
        return "32-bit ARM";
    case EM_NONE:
        return "no particular machine (EM_NONE)";
    case EM_X86_64:
        return "x86-64 computers";
    case EM_386:
        return "32-bit x86 computers";
    case EM_AARCH64:
        return "64-bit ARM (AArch64) computers";
    case EM_RISCV:
        return "RISC-V";
    case EM_PPC:
        return "PowerPC";
    case EM_PPC64:
        return "64-bit PowerPC computers";
    case EM_S390:
        return "IBM Z computers";
    case EM_MIPS:
        return "MIPS";
    case EM_SPARCV9:
        return "64-bit SPARC computers";
    default:
        return "ELF machine " + std::to_string(machine);
    }
}

// Only an executable linked for a microcontroller is firmware: a program for this computer, an
// object file or a library sent to the board would be a plainly wrong image. Empty: firmware.
std::string notFirmware(Elf *elf, const GElf_Ehdr &header, bool interpreter, bool dynamic)
{
    const bool board = header.e_machine == EM_AVR || header.e_machine == EM_ARM;
    std::string kind;
    std::string advice;
    switch (header.e_type) {
    case ET_EXEC:
        kind = "a program";
        break;
    case ET_DYN:
        // A position-independent program names its interpreter; a shared library need not.
        kind = interpreter ? "a program" : "a shared library";
        advice = ": link it as an executable at fixed addresses (ET_EXEC)";
        break;
    case ET_REL:
        kind = "an object file";
        advice = ": link it into an executable first";
        break;
    case ET_CORE:
        kind = "a core dump";
        break;
    default:
        kind = "an ELF file of type " + std::to_string(header.e_type);
        break;
    }
    const std::string what = kind + " for " + machineText(header.e_machine);
    if (!board)
        return what + ", not firmware for the board (an AVR or 32-bit ARM executable)";
    if (header.e_type != ET_EXEC)
        return what + ", not firmware for the board" + advice;
    if (gelf_getclass(elf) != ELFCLASS32)
        return "a 64-bit ELF file for " + machineText(header.e_machine) +
               ": AVR and ARM files are 32-bit (ELFCLASS32)";
    if (interpreter)
        return what + " that runs under an operating system (it names a program interpreter, "
                      "PT_INTERP), not firmware for the board";
    if (dynamic)
        return what + " that is linked dynamically (it has a dynamic section), not firmware "
                      "for the board";
    return {};
}

// The load address of a section's bytes as objcopy reckons it: the first PT_LOAD segment that
// holds the section both in the file and in memory, its physical address plus the section's
// offset in it. Headers that a linker mapped into a segment are no section's bytes.
const GElf_Phdr *segmentOf(const GElf_Shdr &sh, const std::vector<GElf_Phdr> &segments)
{
    for (const GElf_Phdr &ph : segments)
        if (ph.p_type == PT_LOAD && sh.sh_offset >= ph.p_offset && sh.sh_size <= ph.p_filesz &&
            sh.sh_offset - ph.p_offset <= ph.p_filesz - sh.sh_size && sh.sh_addr >= ph.p_vaddr &&
            sh.sh_size <= ph.p_memsz && sh.sh_addr - ph.p_vaddr <= ph.p_memsz - sh.sh_size)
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
    return size >= SELFMAG && std::memcmp(data, ELFMAG, SELFMAG) == 0;
}

ElfResult parseElf(char *data, std::size_t size)
{
    // libelf wants to be told which version of the format its caller speaks, once.
    static const unsigned version = elf_version(EV_CURRENT);
    if (version == EV_NONE)
        return fail("libelf does not support ELF version " + std::to_string(EV_CURRENT));
    if (size == 0)
        return fail("the file is empty: there is nothing to upload");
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
    std::string bad = tableProblem(elf.get(), "program header", count, header.e_phoff,
                                   header.e_phentsize, ELF_T_PHDR, size);
    if (!bad.empty())
        return fail(bad);
    std::vector<GElf_Phdr> segments(count);
    bool interpreter = false;
    bool dynamic = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (!gelf_getphdr(elf.get(), int(i), &segments[i]))
            return fail("program header " + std::to_string(i) + " cannot be read: " + libelfSays());
        interpreter = interpreter || segments[i].p_type == PT_INTERP;
        dynamic = dynamic || segments[i].p_type == PT_DYNAMIC;
    }

    std::size_t sectionCount = 0;
    std::size_t names = 0;
    if (elf_getshdrnum(elf.get(), &sectionCount) != 0)
        return fail("malformed section header table: " + libelfSays());
    bad = tableProblem(elf.get(), "section header", sectionCount, header.e_shoff,
                       header.e_shentsize, ELF_T_SHDR, size);
    if (!bad.empty())
        return fail(bad);
    if (sectionCount > 0 && elf_getshdrstrndx(elf.get(), &names) != 0)
        return fail("malformed section header table: " + libelfSays());
    std::vector<Section> sections;
    for (Elf_Scn *scn = elf_nextscn(elf.get(), nullptr); scn; scn = elf_nextscn(elf.get(), scn)) {
        Section s;
        if (!gelf_getshdr(scn, &s.header))
            return fail("section header " + std::to_string(elf_ndxscn(scn)) +
                        " cannot be read: " + libelfSays());
        dynamic = dynamic || s.header.sh_type == SHT_DYNAMIC;
        const char *name = elf_strptr(elf.get(), names, s.header.sh_name);
        s.name = "section " + (name && *name ? std::string(name) : std::to_string(elf_ndxscn(scn)));
        sections.push_back(std::move(s));
    }
    bad = notFirmware(elf.get(), header, interpreter, dynamic);
    if (!bad.empty())
        return fail(bad);

    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < count; ++i) {
        const GElf_Phdr &ph = segments[i];
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0)
            continue;
        if (ph.p_filesz > ph.p_memsz)
            return fail(segmentName(i) + ": its file size (" + byteCount(ph.p_filesz) +
                        ") is larger than its memory size (" + byteCount(ph.p_memsz) + ")");
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset)
            return fail(segmentName(i) + ": its " + byteCount(ph.p_filesz) + " at file offset " +
                        addressText(ph.p_offset) + " go past the end of the file (" +
                        byteCount(size) + ")");
        pieces.push_back(Piece{segmentName(i), i, ph.p_paddr, 0, ph.p_offset, ph.p_filesz});
    }
    const std::string nothing =
        "no loadable segment holds flash data (PT_LOAD with a file size above 0): there is "
        "nothing to upload";
    if (pieces.empty())
        return fail(nothing);
    // With section headers, the image is what objcopy takes: the allocated sections that hold
    // data, not every byte a segment spans.
    if (!sections.empty()) {
        pieces.clear();
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const GElf_Shdr &sh = sections[i].header;
            if ((sh.sh_flags & SHF_ALLOC) == 0 || sh.sh_type == SHT_NOBITS || sh.sh_size == 0)
                continue;
            const GElf_Phdr *ph = segmentOf(sh, segments);
            if (!ph)
                return fail(sections[i].name + ": its " + byteCount(sh.sh_size) +
                            " at file offset " + addressText(sh.sh_offset) +
                            " lie in no loadable segment, so they have no load address");
            pieces.push_back(Piece{sections[i].name, i, ph->p_paddr + (sh.sh_offset - ph->p_offset),
                                   0, sh.sh_offset, sh.sh_size});
        }
    }

    const bool avr = header.e_machine == EM_AVR;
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
        if (p.last >= kMaxImageSize)
            return fail(pastTheImage(p));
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

    // Sorted by address, two pieces overlap only if two neighbours do.
    std::sort(kept.begin(), kept.end(),
              [](const Piece &a, const Piece &b) { return a.first < b.first; });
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
        // The library reads the bytes, and checks once more that the file holds them.
        Elf_Data *chunk = elf_getdata_rawchunk(elf.get(), std::int64_t(p.offset),
                                               std::size_t(p.size), ELF_T_BYTE);
        if (!chunk || !chunk->d_buf || chunk->d_size != p.size)
            return fail(p.name + ": cannot be read: " + libelfSays());
        std::memcpy(image.bytes.data() + p.first, chunk->d_buf, std::size_t(p.size));
        ranges.push_back(AddressRange{std::uint32_t(p.first), std::uint32_t(p.last)});
    }
    image.ranges = mergedRanges(std::move(ranges));
    image.leftOut = std::move(leftOut);
    return image;
}

} // namespace firmware
