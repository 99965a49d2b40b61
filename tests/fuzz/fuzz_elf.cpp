// SPDX-License-Identifier: MIT
// libFuzzer target for the ELF reader. Besides "no crash, no sanitizer report, no leak" it
// checks properties every result must have.
#include "firmware/elfimage.h"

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
