// SPDX-License-Identifier: MIT
// libFuzzer target for the ELF reader. Besides "no crash, no sanitizer report, no leak" it
// checks properties every result must have.
#include "firmware/elfimage.h"

#include <elf.h>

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

// A 16-bit field of the ELF header in the file's own byte order.
unsigned headerHalf(const std::uint8_t *data, std::size_t offset)
{
    return data[EI_DATA] == ELFDATA2MSB ? unsigned(data[offset]) << 8 | data[offset + 1]
                                        : unsigned(data[offset + 1]) << 8 | data[offset];
}

firmware::ElfResult parse(const std::uint8_t *data, std::size_t size)
{
    // A copy of the exact size: libelf may write to it, and a read past it is a sanitizer report.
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
    return 0;
}
