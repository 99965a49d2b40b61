// SPDX-License-Identifier: MIT
// What every firmware format loads to: the image from address 0, gaps 0xFF, and the address
// ranges the file wrote. Standard library only, like the parsers that fill it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace firmware {

// The image buffer holds 65536 bytes, but the image size is a 16-bit count,
// so an image has at most 65535 bytes (addresses 0x0000-0xFFFE).
constexpr std::size_t kImageCapacity = 65536;
constexpr std::size_t kMaxImageSize = 65535;

struct AddressRange
{
    std::uint32_t first = 0;
    std::uint32_t last = 0; // inclusive
    bool operator==(const AddressRange &o) const { return first == o.first && last == o.last; }
};

// `ranges` in ascending order with adjacent ones merged into one. They must not overlap.
std::vector<AddressRange> mergedRanges(std::vector<AddressRange> ranges);

// Share of the 65536-byte buffer used, rounded down: 655 -> 0, 656 -> 1.
int usagePercent(std::size_t imageSize);

// "0x3C", "0x0040": at least `minDigits` digits, upper case.
std::string hexNumber(std::uint64_t value, int minDigits);
// "0x0040", "0x810000": at least four digits, upper case.
std::string addressText(std::uint64_t value);
// "1 byte", "16 bytes"
std::string byteCount(std::uint64_t count);
// "0x0040-0x004F"
std::string rangeText(std::uint64_t first, std::uint64_t last);

} // namespace firmware
