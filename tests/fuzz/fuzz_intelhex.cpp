// SPDX-License-Identifier: MIT
// libFuzzer target for the Intel HEX parser. Besides "no crash, no sanitizer
// report" it checks properties every result must have.
#include "firmware/intelhex.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "invariant violated: %s\n", what);
        // Aborting makes libFuzzer treat a broken property as a crash and keep the input.
        std::abort();
    }
}

std::size_t lineCount(std::string_view text)
{
    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    // A last line without a newline counts too: "a\nb" has 2 lines, "a\n" has 1 and empty text has
    // 0.
    return lines + (!text.empty() && text.back() != '\n');
}

// Writes the image back as 16-byte data records, gaps included.
std::string encode(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    auto put = [&](unsigned value, unsigned &sum) {
        out += digits[value >> 4 & 0xF];
        out += digits[value & 0xF];
        sum += value;
    };
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        const std::size_t n = bytes.size() - at < 16 ? bytes.size() - at : 16;
        unsigned sum = 0;
        out += ':';
        put(static_cast<unsigned>(n), sum);
        // Two address bytes are enough because the caller has already checked the image against
        // kMaxImageSize.
        put(static_cast<unsigned>(at >> 8), sum);
        put(static_cast<unsigned>(at & 0xFF), sum);
        put(0, sum);
        for (std::size_t i = 0; i < n; ++i)
            put(bytes[at + i], sum);
        unsigned ignored = 0;
        // The checksum brings the record's byte sum to 0 modulo 256: one byte 0x01 at address 0
        // sums to 1 + 0 + 0 + 0 + 1 = 2 and gets 0xFE. The outer mask turns 0x100 into 0 when the
        // sum's low byte is 0.
        put((0x100 - (sum & 0xFF)) & 0xFF, ignored);
        out += '\n';
    }
    return out + ":00000001FF\n";
}

std::string withCrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool sameOutcome(const firmware::HexResult &a, const firmware::HexResult &b)
{
    // Once both hold the same alternative, the std::get calls on b below cannot throw.
    if (a.index() != b.index())
        return false;
    if (const auto *ea = std::get_if<firmware::HexError>(&a))
        return ea->message() == std::get<firmware::HexError>(b).message();
    return std::get<firmware::HexImage>(a).bytes == std::get<firmware::HexImage>(b).bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const firmware::HexResult result = firmware::parseIntelHex(text);

    // Error messages are compared as well, so the added CRs must not shift a reported line number.
    check(sameOutcome(result, firmware::parseIntelHex(withCrLf(text))),
          "CR LF line ends give the same result as LF");

    if (const auto *error = std::get_if<firmware::HexError>(&result)) {
        check(error->line >= 1 && error->line <= lineCount(text) + 1, "error line in range");
        check(!error->reason.empty(), "error has a reason");
        // Searching back from position 0 can only match at the start, so this is a prefix test.
        check(error->message().rfind("line " + std::to_string(error->line) + ": ", 0) == 0,
              "message starts with the line");
        return 0;
    }

    const auto &bytes = std::get<firmware::HexImage>(result).bytes;
    check(!bytes.empty(), "a loaded image holds data");
    check(bytes.size() <= firmware::kMaxImageSize, "image fits 65535 bytes");
    check(firmware::usagePercent(bytes.size()) >= 0 && firmware::usagePercent(bytes.size()) <= 99,
          "usage 0..99");

    // The image written back as plain records must load to the same bytes.
    const firmware::HexResult again = firmware::parseIntelHex(encode(bytes));
    // Null when the parser refused the text, which then fails the check instead of throwing.
    const auto *image = std::get_if<firmware::HexImage>(&again);
    check(image != nullptr && image->bytes == bytes, "re-encoded image loads to the same bytes");
    return 0;
}
