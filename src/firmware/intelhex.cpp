// SPDX-License-Identifier: MIT
#include "firmware/intelhex.h"

#include "firmware/image.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace firmware {
namespace {

// Digit value, or 0xFF for a character that is not a hex digit; one lookup per
// character keeps the hot loop free of branches on the character class.
constexpr std::array<std::uint8_t, 256> makeHexTable()
{
    std::array<std::uint8_t, 256> table{};
    for (auto &value : table)
        value = 0xFF;
    for (std::uint8_t v = 0; v < 10; ++v)
        table['0' + v] = v;
    for (std::uint8_t v = 0; v < 6; ++v) {
        table['A' + v] = static_cast<std::uint8_t>(10 + v);
        table['a' + v] = static_cast<std::uint8_t>(10 + v);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kHexValue = makeHexTable();

// ':' + count(2) + address(4) + type(2) + checksum(2)
constexpr std::size_t kMinRecordLength = 11;

enum RecordType : std::uint8_t
{
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kStartSegmentAddress = 0x03,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

std::uint8_t hexValue(char c)
{
    return kHexValue[static_cast<unsigned char>(c)];
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

std::string byteText(std::uint8_t value)
{
    return hexNumber(value, 2);
}

// "'Z'", "(byte 0x1A)": a character as a reason names it.
std::string characterText(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) ? "'" + std::string(1, c) + "'" : "(byte " + byteText(u) + ")";
}

std::string invalidDigit(char c, std::size_t column)
{
    return "invalid hex digit " + characterText(c) + " at column " + std::to_string(column);
}

// Which addresses already hold data: one bit per address of the image.
class Occupancy
{
public:
    // Lowest occupied address in [first, last], or -1 if all are free.
    long firstSet(std::uint32_t first, std::uint32_t last) const
    {
        for (std::uint32_t w = first / 64; w <= last / 64; ++w) {
            const std::uint64_t hits = words_[w] & mask(w, first, last);
            if (hits != 0)
                return static_cast<long>(w * 64 + static_cast<unsigned>(__builtin_ctzll(hits)));
        }
        return -1;
    }

    void set(std::uint32_t first, std::uint32_t last)
    {
        for (std::uint32_t w = first / 64; w <= last / 64; ++w)
            words_[w] |= mask(w, first, last);
    }

private:
    static std::uint64_t mask(std::uint32_t word, std::uint32_t first, std::uint32_t last)
    {
        std::uint64_t m = ~std::uint64_t{0};
        if (word == first / 64)
            m &= m << (first % 64);
        if (word == last / 64)
            m &= ~std::uint64_t{0} >> (63 - last % 64);
        return m;
    }

    std::array<std::uint64_t, kImageCapacity / 64> words_{};
};

// Where earlier data came from, to name its line when a later record overlaps it.
struct DataSpan
{
    std::uint32_t first;
    std::uint32_t last;
    std::size_t line;
};

std::vector<AddressRange> rangesOf(const std::vector<DataSpan> &spans)
{
    // Records that follow each other are joined here already: a few ranges are left to sort.
    std::vector<AddressRange> ranges;
    for (const DataSpan &s : spans) {
        if (!ranges.empty() && s.first == ranges.back().last + 1)
            ranges.back().last = s.last;
        else
            ranges.push_back(AddressRange{s.first, s.last});
    }
    return mergedRanges(std::move(ranges));
}

HexError fail(std::size_t line, std::string reason)
{
    return HexError{line, std::move(reason)};
}

const char *recordName(std::uint8_t type)
{
    switch (type) {
    case kEndOfFile:
        return "end-of-file record (type 01)";
    case kExtendedSegmentAddress:
        return "extended segment address record (type 02)";
    case kStartSegmentAddress:
        return "start segment address record (type 03)";
    case kExtendedLinearAddress:
        return "extended linear address record (type 04)";
    default:
        return "start linear address record (type 05)";
    }
}

std::string wrongCount(std::uint8_t type, std::size_t want, std::size_t found)
{
    return std::string(recordName(type)) + " must have byte count " + std::to_string(want) +
           " (found " + std::to_string(found) + ")";
}

// The records of a text, one per line that is not blank, with blanks around them cut off.
class RecordLines
{
public:
    explicit RecordLines(std::string_view text) : text_(text) {}

    bool next()
    {
        while (pos_ < text_.size()) {
            ++number_;
            const std::size_t newline = text_.find('\n', pos_);
            const std::size_t end = newline == std::string_view::npos ? text_.size() : newline;
            const std::string_view line = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
            std::size_t lead = 0;
            while (lead < line.size() && isBlank(line[lead]))
                ++lead;
            std::size_t trail = line.size();
            while (trail > lead && isBlank(line[trail - 1]))
                --trail;
            if (lead < trail) {
                lead_ = lead;
                record_ = line.substr(lead, trail - lead);
                return true;
            }
        }
        return false;
    }
    std::size_t number() const { return number_; } // 1-based; after the end, the last line's
    std::size_t lead() const { return lead_; }     // blanks before the record
    std::string_view record() const { return record_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
    std::size_t lead_ = 0;
    std::string_view record_;
};

// count, address (2), type, up to 255 data bytes, checksum
using RecordBytes = std::array<std::uint8_t, 260>;

// Decodes one record into `bytes` (count, address, type, data, checksum); empty if it is
// well-formed with a good checksum, else why not. `lead` places columns in messages.
std::string decodeRecord(std::string_view rec, std::size_t lead, RecordBytes &bytes)
{
    const std::size_t len = rec.size();
    if (rec[0] != ':')
        return "missing ':' at start of record";
    if (len < 3)
        return "record is too short (expected at least " + std::to_string(kMinRecordLength) +
               " characters, found " + std::to_string(len) + ")";
    for (std::size_t i = 1; i < 3; ++i)
        if (hexValue(rec[i]) > 0xF)
            return invalidDigit(rec[i], lead + i + 1);

    const std::size_t count = hexValue(rec[1]) * 16u + hexValue(rec[2]);
    const std::size_t expected = kMinRecordLength + 2 * count;
    const std::size_t nbytes = count + 5;

    // Decode and validate in one pass; a bad digit is located afterwards
    // so the common case stays a tight loop.
    unsigned badBits = 0;
    unsigned sum = 0;
    if (len == expected) {
        for (std::size_t i = 0; i < nbytes; ++i) {
            const unsigned hi = hexValue(rec[1 + 2 * i]);
            const unsigned lo = hexValue(rec[2 + 2 * i]);
            badBits |= hi | lo;
            const auto value = static_cast<std::uint8_t>(hi << 4 | lo);
            bytes[i] = value;
            sum += value;
        }
    }
    if (len != expected || badBits > 0xF) {
        // Report the leftmost fault: a bad digit, then the length.
        const std::size_t scanned = len < expected ? len : expected;
        for (std::size_t i = 3; i < scanned; ++i)
            if (hexValue(rec[i]) > 0xF)
                return invalidDigit(rec[i], lead + i + 1);
        if (len < expected)
            return "record is shorter than its byte count says (expected " +
                   std::to_string(expected) + " characters, found " + std::to_string(len) + ")";
        return "unexpected characters after checksum at column " +
               std::to_string(lead + expected + 1);
    }

    // The checksum makes the byte sum of the whole record 0 modulo 256.
    if ((sum & 0xFF) != 0) {
        const std::uint8_t found = bytes[nbytes - 1];
        const auto want = static_cast<std::uint8_t>(found - sum);
        return "checksum mismatch (expected " + byteText(want) + ", found " + byteText(found) + ")";
    }
    return {};
}

} // namespace

std::string HexError::message() const
{
    return "line " + std::to_string(line) + ": " + reason;
}

HexResult parseIntelHex(std::string_view text)
{
    std::vector<std::uint8_t> image;
    std::vector<DataSpan> spans;
    Occupancy occupied;
    // Two characters per data byte bound the bytes a file can carry; reserving
    // up front saves repeated reallocation on large files.
    image.reserve(std::min(text.size() / 2, kMaxImageSize));
    std::uint64_t base = 0; // from the last type 02 or 04 record
    bool sawRecord = false;
    RecordBytes bytes;
    RecordLines lines(text);
    while (lines.next()) {
        const std::size_t lineNo = lines.number();
        sawRecord = true;
        std::string bad = decodeRecord(lines.record(), lines.lead(), bytes);
        if (!bad.empty())
            return fail(lineNo, std::move(bad));
        const std::size_t count = bytes[0];

        const std::uint32_t address = std::uint32_t{bytes[1]} << 8 | bytes[2];
        const std::uint8_t type = bytes[3];
        const std::uint8_t *payload = bytes.data() + 4;

        switch (type) {
        case kData: {
            if (count == 0)
                break;
            // Intel HEX wraps segment offsets at 64K, but a record that wraps
            // always has a byte at base + 0xFFFF, outside the image, so it is
            // refused either way and no wrap is computed.
            const std::uint64_t first = base + address;
            const std::uint64_t last = first + count - 1;
            if (last >= kMaxImageSize)
                return fail(lineNo, "data at " + rangeText(first, last) + " goes past the " +
                                        std::to_string(kMaxImageSize) +
                                        "-byte image (last address " +
                                        addressText(kMaxImageSize - 1) + ")");
            const auto f = static_cast<std::uint32_t>(first);
            const auto l = static_cast<std::uint32_t>(last);
            const long clash = occupied.firstSet(f, l);
            if (clash >= 0) {
                const auto at = static_cast<std::uint32_t>(clash);
                std::size_t earlier = 0;
                for (const DataSpan &s : spans)
                    if (s.first <= at && at <= s.last)
                        earlier = s.line;
                return fail(lineNo, "data at " + rangeText(first, last) +
                                        " overlaps data from line " + std::to_string(earlier) +
                                        " at " + addressText(at));
            }
            occupied.set(f, l);
            spans.push_back(DataSpan{f, l, lineNo});
            if (image.size() <= l)
                image.resize(l + 1, 0xFF);
            std::memcpy(image.data() + f, payload, count);
            break;
        }
        case kEndOfFile:
            if (count != 0)
                return fail(lineNo, wrongCount(type, 0, count));
            // An empty image would send only the start report and pass for a good upload.
            if (image.empty())
                return fail(lineNo, "no data records before the end-of-file record: there is "
                                    "nothing to upload");
            if (lines.next())
                return fail(lines.number(), "text after the end-of-file record (type 01), starting "
                                            "with " +
                                                characterText(lines.record()[0]));
            return HexImage{std::move(image), rangesOf(spans)};
        case kExtendedSegmentAddress:
        case kExtendedLinearAddress: {
            if (count != 2)
                return fail(lineNo, wrongCount(type, 2, count));
            const std::uint64_t value = std::uint64_t{payload[0]} << 8 | payload[1];
            base = type == kExtendedSegmentAddress ? value << 4 : value << 16;
            break;
        }
        case kStartSegmentAddress:
        case kStartLinearAddress:
            // An entry point means nothing to the bootloader; only its shape is checked.
            if (count != 4)
                return fail(lineNo, wrongCount(type, 4, count));
            break;
        default:
            return fail(lineNo, "unknown record type " + byteText(type));
        }
    }

    if (!sawRecord)
        return fail(lines.number() + 1, "file is empty (no records)");
    return fail(lines.number() + 1,
                "missing end-of-file record (type 01); the file may be truncated");
}

} // namespace firmware
