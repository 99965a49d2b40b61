// SPDX-License-Identifier: MIT
#include "cli/hexranges.h"

#include <algorithm>

namespace cli {

namespace {

// Intel HEX record types.
constexpr int kData = 0x00;
constexpr int kEndOfFile = 0x01;
constexpr int kExtendedSegmentAddress = 0x02;
constexpr int kExtendedLinearAddress = 0x04;

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return c - 'a' + 10; // the parser accepted the record, so this is a-f
}

// Byte `index` of the record that starts with ':' at `rec`.
quint32 byteAt(std::string_view rec, std::size_t index)
{
    // Two hex digits per byte after the colon: index 0 reads characters 1 and 2, so ":10..." gives
    // 1 << 4 | 0 = 16.
    return quint32(digit(rec[1 + 2 * index]) << 4 | digit(rec[2 + 2 * index]));
}

// Dropping '\r' lets CRLF text through, and dropping leading blanks puts the colon at index 0,
// where byteAt() expects it.
std::string_view trimmed(std::string_view line)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    return line;
}

} // namespace

// Collects one range per data record, then sorts them and joins neighbours in a second pass.
QVector<AddressRange> dataRanges(std::string_view text)
{
    QVector<AddressRange> ranges;
    quint32 base = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Without a final newline find() gives npos; the clamp to the text's size keeps the last
        // line whole, and pos then passes the end and stops the loop.
        const std::size_t newline = std::min(text.find('\n', pos), text.size());
        const std::string_view rec = trimmed(text.substr(pos, newline - pos));
        pos = newline + 1;
        if (rec.empty())
            continue;

        const quint32 count = byteAt(rec, 0);
        const quint32 offset = byteAt(rec, 1) << 8 | byteAt(rec, 2);
        const quint32 type = byteAt(rec, 3);
        if (type == kEndOfFile)
            break;
        if (type == kExtendedSegmentAddress || type == kExtendedLinearAddress) {
            const quint32 value = byteAt(rec, 4) << 8 | byteAt(rec, 5);
            // A segment value of 0x1000 gives base 0x10000, as does a linear value of 0x0001; the
            // base holds until the next such record.
            base = type == kExtendedSegmentAddress ? value << 4 : value << 16;
        } else if (type == kData && count > 0) {
            // Offset 0x0100 with 16 bytes gives 0x0100 to 0x010F. An empty record is left out
            // because its inclusive end would lie before its start.
            ranges.append({base + offset, base + offset + count - 1});
        }
    }

    // Records may come in any order, and the merge compares each range only with the last one
    // kept.
    std::sort(ranges.begin(), ranges.end(),
              [](const AddressRange &a, const AddressRange &b) { return a.first < b.first; });
    QVector<AddressRange> merged;
    for (const AddressRange &r : qAsConst(ranges)) {
        // 0x0100-0x010F followed by 0x0110-0x011F becomes 0x0100-0x011F; a gap of even one byte
        // starts a new range.
        if (!merged.isEmpty() && r.first == merged.last().last + 1)
            merged.last().last = r.last;
        else
            merged.append(r);
    }
    return merged;
}

} // namespace cli
