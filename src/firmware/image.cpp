// SPDX-License-Identifier: MIT
#include "firmware/image.h"

#include <algorithm>

namespace firmware {

// Joins address ranges and formats sizes and addresses for messages. The text helpers build on one
// another: rangeText() goes through addressText() to hexNumber(), so both ends of a range get the
// same padding.
std::vector<AddressRange> mergedRanges(std::vector<AddressRange> ranges)
{
    // Toolchains write in ascending order: then no sort is needed, and merging is one pass.
    const auto byFirst = [](const AddressRange &a, const AddressRange &b) {
        return a.first < b.first;
    };
    if (!std::is_sorted(ranges.begin(), ranges.end(), byFirst))
        std::sort(ranges.begin(), ranges.end(), byFirst);
    std::size_t kept = 0;
    // Compacts in place: `kept` never passes the element being read, so no unread range is
    // overwritten. 0-3, 4-7, 9-9 becomes 0-7, 9-9.
    for (const AddressRange &r : ranges) {
        if (kept > 0 && r.first == ranges[kept - 1].last + 1)
            ranges[kept - 1].last = r.last;
        else
            ranges[kept++] = r;
    }
    ranges.resize(kept);
    return ranges;
}

int usagePercent(std::size_t imageSize)
{
    // Multiplying before dividing keeps the fraction until the end; 65535 bytes give 99, not 100.
    return static_cast<int>(imageSize * 100 / kImageCapacity);
}

std::string hexNumber(std::uint64_t value, int minDigits)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Lowest digit first, each put in front; the body runs at least once, so zero still yields
    // "0x0".
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
        --minDigits;
    } while (value != 0 || minDigits > 0);
    return "0x" + out;
}

std::string addressText(std::uint64_t value)
{
    return hexNumber(value, 4);
}

std::string byteCount(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string rangeText(std::uint64_t first, std::uint64_t last)
{
    return addressText(first) + "-" + addressText(last);
}

} // namespace firmware
