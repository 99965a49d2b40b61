// SPDX-License-Identifier: MIT
#include "worker/uploadreport.h"

#include "worker/results.h"

#include <algorithm>
#include <cstring>

namespace upload {

// Cuts an image into fixed-size data reports, builds the closing start report, and turns a count
// of sent blocks into bytes and percent.
std::size_t blockCount(std::size_t imageSize)
{
    // Rounds up: 257 bytes give (257 + 255) / 256 = 2 blocks, 0 bytes none.
    return (imageSize + kBlockSize - 1) / kBlockSize;
}

void buildDataReport(Report &report, const std::uint8_t *image, std::size_t imageSize,
                     std::size_t block)
{
    const std::size_t offset = block * kBlockSize;
    // Testing offset first keeps the unsigned subtraction from wrapping; block 1 of 300 bytes gets
    // 44.
    const std::size_t count = offset < imageSize ? std::min(kBlockSize, imageSize - offset) : 0;
    report[0] = static_cast<std::uint8_t>(block);
    report[1] = 0x00;
    if (count > 0)
        std::memcpy(report.data() + 2, image + offset, count);
    std::fill(report.begin() + 2 + static_cast<std::ptrdiff_t>(count), report.end(), kFill);
}

void buildStartReport(Report &report)
{
    report.fill(0x00);
    report[0] = 0xFF;
    report[1] = 0xFF;
}

std::size_t bytesCovered(std::size_t sentBlocks, std::size_t imageSize)
{
    // The cap allows for a partial last block: 2 blocks of 300 bytes cover 300, not 512.
    return std::min(sentBlocks * kBlockSize, imageSize);
}

int progressPercent(std::size_t sentBlocks, std::size_t imageSize)
{
    return percentOf(qint64(bytesCovered(sentBlocks, imageSize)), qint64(imageSize));
}

} // namespace upload
