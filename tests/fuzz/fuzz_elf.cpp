// SPDX-License-Identifier: MIT
// libFuzzer target for the ELF reader, the one that ships. Besides "no crash, no sanitizer
// report, no leak" it checks properties every result must have, the first of them that the
// image holds section bytes only: never the ELF header or anything else no section covers.
#include "firmware/elfimage.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant violated: %s\n", what);
        std::abort();
    }
}

// An unsigned field of `width` bytes in the file's own byte order.
std::uint64_t field(const std::uint8_t *data, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i)
        value |= std::uint64_t{data[offset + (data[EI_DATA] == ELFDATA2MSB ? width - 1 - i : i)]}
                 << (8 * i);
    return value;
}

unsigned headerHalf(const std::uint8_t *data, std::size_t offset)
{
    return unsigned(field(data, offset, 2));
}

struct Span
{
    std::uint64_t offset;
    std::uint64_t size;
};

// The file bytes of the allocated sections that hold data, read here apart from the reader from
// the section headers of a 32-bit file the reader accepted (so the table lies inside the file).
std::vector<Span> sectionBytes(const std::uint8_t *data)
{
    const std::uint64_t shoff = field(data, 32, 4);
    std::uint64_t count = headerHalf(data, 48);
    if (count == 0)
        count = field(data, std::size_t(shoff) + 20, 4); // section 0's sh_size
    std::vector<Span> spans;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = std::size_t(shoff + i * sizeof(Elf32_Shdr));
        const std::uint64_t type = field(data, at + 4, 4);
        const std::uint64_t flags = field(data, at + 8, 4);
        const std::uint64_t size = field(data, at + 20, 4);
        if ((flags & SHF_ALLOC) != 0 && type != SHT_NOBITS && size != 0)
            spans.push_back(Span{field(data, at + 16, 4), size});
    }
    return spans;
}

firmware::ElfResult parse(const std::uint8_t *data, std::size_t size)
{
    // A copy of the exact size: a read past it is a sanitizer report.
    std::vector<char> bytes(data, data + size);
    return firmware::parseElf(bytes.data(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const firmware::ElfResult result = parse(data, size);
    const firmware::ElfResult again = parse(data, size);
    check(result.index() == again.index(), "the same bytes give the same outcome");

    if (const auto *error = std::get_if<firmware::ElfError>(&result)) {
        check(!error->reason.empty(), "error has a reason");
        check(std::get<firmware::ElfError>(again).reason == error->reason, "the same reason");
        return 0;
    }

    // Only firmware gets through: a 32-bit executable for AVR or ARM (e_type at 16, e_machine
    // at 18 in either class).
    check(size >= sizeof(Elf32_Ehdr) && data[EI_CLASS] == ELFCLASS32, "an image is 32-bit ELF");
    check(headerHalf(data, 16) == ET_EXEC, "an image comes from an executable");
    const unsigned machine = headerHalf(data, 18);
    check(machine == EM_AVR || machine == EM_ARM, "an image is for AVR or ARM");

    const auto &image = std::get<firmware::ElfImage>(result);
    check(image.bytes == std::get<firmware::ElfImage>(again).bytes, "the same image");
    check(!image.bytes.empty(), "a loaded image holds data");
    check(image.bytes.size() <= firmware::kMaxImageSize, "image fits 65535 bytes");
    check(!image.ranges.empty(), "a loaded image has ranges");
    check(image.ranges.back().last + 1 == image.bytes.size(), "the image ends with its last range");

    // Ranges ascend with a gap between them, and every byte outside them is erased flash.
    std::size_t next = 0;
    for (const firmware::AddressRange &r : image.ranges) {
        check(r.first <= r.last, "a range is not empty");
        check(r.first >= next, "ranges ascend without overlap");
        check(next == 0 || r.first > next, "adjacent ranges are merged");
        for (std::size_t a = next; a < r.first; ++a)
            check(image.bytes[a] == 0xFF, "gaps are 0xFF");
        next = std::size_t(r.last) + 1;
    }

    // Each piece is one whole section's bytes, copied to its address, and together they fill
    // exactly the ranges: no byte of the image comes from anywhere else in the file.
    const std::vector<Span> sections = sectionBytes(data);
    std::vector<firmware::AddressRange> filled;
    for (const firmware::ElfImage::Piece &p : image.pieces) {
        bool whole = false;
        for (const Span &s : sections)
            whole = whole || (s.offset == p.offset && s.size == p.size);
        check(whole, "a piece of the image is the bytes of one allocated section");
        check(p.size > 0 && std::size_t(p.address) + p.size <= image.bytes.size(),
              "a piece lies inside the image");
        check(
            std::equal(data + p.offset, data + p.offset + p.size, image.bytes.begin() + p.address),
            "a piece holds its section's bytes");
        filled.push_back(firmware::AddressRange{p.address, p.address + p.size - 1});
    }
    check(firmware::mergedRanges(filled) == image.ranges, "the pieces fill exactly the ranges");
    return 0;
}
