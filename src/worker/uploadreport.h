// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The bootloader's upload protocol: every report is a HID SET_REPORT (USB HID 1.11,
// section 7.2.2) of an Output report with report ID 0, so the 258 bytes go out as the
// data stage exactly as built here.
namespace upload {

constexpr std::uint16_t kVendorId = 0x03EB;
constexpr std::uint16_t kProductId = 0x2067;
constexpr int kConfiguration = 1;
constexpr int kInterface = 0;

constexpr std::uint8_t kRequestType = 0x21; // host to device, class, interface
constexpr std::uint8_t kSetReport = 0x09;
constexpr std::uint16_t kOutputReportId0 = 0x0200;
constexpr unsigned kTransferTimeoutMs = 1000;

constexpr std::size_t kBlockSize = 256;
constexpr std::size_t kReportSize = kBlockSize + 2;
constexpr std::uint8_t kFill = 0xFF;

using Report = std::array<std::uint8_t, kReportSize>;

// Number of data reports an image of `imageSize` bytes needs.
std::size_t blockCount(std::size_t imageSize);

// Data report for `block`: index, 0x00, then the block's image bytes; the tail of a last,
// partial block is 0xFF so nothing past the image is ever sent.
void buildDataReport(Report &report, const std::uint8_t *image, std::size_t imageSize,
                     std::size_t block);

// 0xFF 0xFF followed by zeros: tells the bootloader to run the application.
void buildStartReport(Report &report);

// Image bytes the device has accepted after `sentBlocks` data reports (the last block may be
// partial), and their percentage of the image: 100 once every block went, and for no image.
std::size_t bytesCovered(std::size_t sentBlocks, std::size_t imageSize);
int progressPercent(std::size_t sentBlocks, std::size_t imageSize);

} // namespace upload
