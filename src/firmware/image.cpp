// SPDX-License-Identifier: MIT
#include "firmware/image.h"

#include <algorithm>

namespace firmware {

std::vector<AddressRange> mergedRanges(std::vector<AddressRange> ranges)
{
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange &a, const AddressRange &b) { return a.first < b.first; });
    std::vector<AddressRange> merged;
    for (const AddressRange &r : ranges) {
        if (!merged.empty() && r.first == merged.back().last + 1)
            merged.back().last = r.last;
        else
            merged.push_back(r);
    }
    return merged;
}

int usagePercent(std::size_t imageSize)
{
    return static_cast<int>(imageSize * 100 / kImageCapacity);
}

std::string addressText(std::uint64_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    int minDigits = 4;
    do {
        out.insert(out.begin(), digits[value & 0xF]);
        value >>= 4;
        --minDigits;
    } while (value != 0 || minDigits > 0);
    return "0x" + out;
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
