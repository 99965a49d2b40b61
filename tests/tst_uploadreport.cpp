// SPDX-License-Identifier: MIT
// Report building and progress arithmetic of the upload protocol.
#include "worker/uploadreport.h"

#include <QTest>

#include <numeric>
#include <vector>

// Checks the arithmetic that cuts an image into 256-byte blocks, lays a block out as a report and
// turns accepted blocks into a percentage. The _data functions fill tables of sizes with results
// worked out by hand, and the tests of the same base name read a row and call the upload functions
// directly, with no device. A report is a two-byte header followed by data, with 0xFF after the
// end of the image. Registering std::vector<int> as a metatype lets a table column hold a whole
// expected sequence.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {
// The i / 256 term shifts the pattern by one per block. Since 256 * 7 is 0 modulo 256, without it
// all blocks would be alike and a wrong offset would go unnoticed: byte 0 is 0, byte 256 is 1.
std::vector<std::uint8_t> rampImage(std::size_t size)
{
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i)
        image[i] = std::uint8_t(i * 7 + i / 256);
    return image;
}
} // namespace

class TestUploadReport : public QObject
{
    Q_OBJECT

private slots:
    void dataReports_data();
    void dataReports();
    void fillIgnoresBytesPastTheImage();
    void startReport();
    void progressSequence_data();
    void progressSequence();
    void largestImageProgressStaysWithin100();
};

void TestUploadReport::dataReports_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("lastBlockBytes");
    QTest::newRow("1 byte") << 1 << 1 << 1;
    QTest::newRow("255 bytes") << 255 << 1 << 255;
    QTest::newRow("one full block") << 256 << 1 << 256;
    QTest::newRow("257 bytes") << 257 << 2 << 1;
    QTest::newRow("1000 bytes") << 1000 << 4 << 232;
    QTest::newRow("largest image") << 65535 << 256 << 255;
}

void TestUploadReport::dataReports()
{
    QFETCH(int, imageSize);
    QFETCH(int, blocks);
    QFETCH(int, lastBlockBytes);

    const auto image = rampImage(std::size_t(imageSize));
    QCOMPARE(upload::blockCount(image.size()), std::size_t(blocks));

    std::vector<std::uint8_t> reassembled;
    // One report object serves all the blocks, so a short last block would show bytes left from
    // the full one before it. With 257 bytes, block 1 carries 1 byte and the rest must be 0xFF.
    upload::Report report;
    for (int k = 0; k < blocks; ++k) {
        upload::buildDataReport(report, image.data(), image.size(), std::size_t(k));
        QCOMPARE(int(report[0]), k);
        QCOMPARE(int(report[1]), 0);
        const int bytes = k == blocks - 1 ? lastBlockBytes : 256;
        reassembled.insert(reassembled.end(), report.begin() + 2, report.begin() + 2 + bytes);
        for (int i = 2 + bytes; i < int(upload::kReportSize); ++i)
            QCOMPARE(int(report[std::size_t(i)]), 0xFF);
    }
    QVERIFY(reassembled == image);
}

void TestUploadReport::fillIgnoresBytesPastTheImage()
{
    // The buffer behind a short image still holds an earlier, longer file.
    std::vector<std::uint8_t> buffer(512, 0x5A);
    upload::Report report;
    report.fill(0x11);
    // Block 1 of 300 bytes covers 256 to 299, which is 44 bytes; the 0x5A bytes after them are
    // readable but not part of the image.
    upload::buildDataReport(report, buffer.data(), 300, 1);
    QCOMPARE(int(report[0]), 1);
    for (std::size_t i = 2; i < 2 + 44; ++i)
        QCOMPARE(int(report[i]), 0x5A);
    for (std::size_t i = 2 + 44; i < upload::kReportSize; ++i)
        QCOMPARE(int(report[i]), 0xFF);
}

void TestUploadReport::startReport()
{
    upload::Report report;
    report.fill(0xAB);
    upload::buildStartReport(report);
    QCOMPARE(int(report[0]), 0xFF);
    QCOMPARE(int(report[1]), 0xFF);
    // The elements are unsigned, as the 0xFF checks above need, so a zero sum means all of them
    // are zero.
    QCOMPARE(std::accumulate(report.begin() + 2, report.end(), 0), 0);
}

void TestUploadReport::progressSequence_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<std::vector<int>>("expected"); // after each accepted block

    QTest::newRow("1 byte") << 1 << std::vector<int>{100};
    QTest::newRow("256 bytes") << 256 << std::vector<int>{100};
    QTest::newRow("512 bytes") << 512 << std::vector<int>{50, 100};
    // 768 * 100 / 1000 rounds down to 76; the fourth block would make 1024 bytes, which counts as
    // 1000 and gives 100.
    QTest::newRow("1000 bytes") << 1000 << std::vector<int>{25, 51, 76, 100};
}

void TestUploadReport::progressSequence()
{
    QFETCH(int, imageSize);
    QFETCH(std::vector<int>, expected);
    std::vector<int> values;
    for (std::size_t k = 1; k <= upload::blockCount(std::size_t(imageSize)); ++k)
        values.push_back(upload::progressPercent(k, std::size_t(imageSize)));
    QCOMPARE(values, expected);
}

void TestUploadReport::largestImageProgressStaysWithin100()
{
    // Its last block carries 255 bytes: the sent count passes the size, the figure must not.
    int last = 0;
    for (std::size_t k = 1; k <= 256; ++k) {
        const int p = upload::progressPercent(k, 65535);
        QVERIFY(p >= last && p <= 100);
        last = p;
    }
    QCOMPARE(last, 100);
}

QTEST_APPLESS_MAIN(TestUploadReport)
#include "tst_uploadreport.moc"
