// SPDX-License-Identifier: MIT
#include "firmware/intelhex.h"

#include <QFile>
#include <QtTest>

namespace {

// Encodes one record the way a toolchain writes it, with its checksum.
QByteArray record(int type, int address, const QByteArray &data)
{
    // The bytes go in record order: count, address high then low, type, data, checksum. Only the
    // low 16 bits of the address are kept, so higher addresses need a type 02 or 04 record first.
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char(address >> 8));
    bytes.append(char(address));
    bytes.append(char(type));
    bytes.append(data);
    int sum = 0;
    for (char b : bytes)
        sum += static_cast<unsigned char>(b);
    // The checksum makes all bytes of the record add up to 0 modulo 256. For A1B2C3D4 at address 0
    // the sum is 0x2EE, its low byte is 0xEE, and the checksum is 0x12.
    bytes.append(char(-sum));
    return ':' + bytes.toHex().toUpper() + '\n';
}

// Record type 01 with no data: the sum is 1, so the checksum is 0xFF.
const QByteArray kEof = ":00000001FF\n";

// The folder comes from the environment variable. A file that cannot be opened ends the whole test
// program, not just one row.
QByteArray dataFile(const QString &name)
{
    QFile file(qEnvironmentVariable("VANTREL_TEST_DATA") + QLatin1Char('/') + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read test file %s", qPrintable(file.fileName()));
    return file.readAll();
}

// A file of 16-byte records covering [0, size), each byte its address's low 8 bits.
QByteArray countingFile(int size)
{
    QByteArray text;
    for (int address = 0; address < size; address += 16) {
        QByteArray data;
        // The last record is shorter when size is not a multiple of 16: for 65535 it starts at
        // 65520 and holds 15 bytes.
        for (int i = address; i < qMin(address + 16, size); ++i)
            data.append(char(i));
        text += record(0x00, address, data);
    }
    return text + kEof;
}

// The image that countingFile(size) must load to, built without going through any records.
QByteArray countingImage(int size)
{
    QByteArray image;
    for (int i = 0; i < size; ++i)
        image.append(char(i));
    return image;
}

// The filler expected wherever no record supplies a byte below the highest loaded address.
QByteArray gap(int size)
{
    return QByteArray(size, '\xFF');
}

// Copies by explicit length, so zero bytes in the image do not cut it short.
QByteArray toBytes(const std::vector<std::uint8_t> &v)
{
    return QByteArray(reinterpret_cast<const char *>(v.data()), int(v.size()));
}

// Returns an empty string for a loaded image. No row of rejectsFile expects an empty message, so a
// file that is wrongly accepted fails there too.
QString errorOf(const firmware::HexResult &result)
{
    const auto *error = std::get_if<firmware::HexError>(&result);
    return error ? QString::fromStdString(error->message()) : QString();
}

// The length is passed along because some rows hold NUL bytes, and a view made from the pointer
// alone would end at the first one.
firmware::HexResult parse(const QByteArray &text)
{
    return firmware::parseIntelHex(std::string_view(text.constData(), std::size_t(text.size())));
}

} // namespace

// Table-driven tests of the Intel HEX parser and the usage figure. Qt Test runs a slot once per
// row of the matching _data slot. Accepted files are compared byte for byte with an image,
// rejected ones by the full message text, so rewording an error or changing its line or column
// breaks a row here.
class TestIntelHex : public QObject
{
    Q_OBJECT

private slots:
    void loadsImage_data();
    void loadsImage();
    void rejectsFile_data();
    void rejectsFile();
    void usage_data();
    void usage();
};

void TestIntelHex::loadsImage_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("image");

    // Files whose expected image was made by srec_cat (see data/README.md).
    for (const char *name : {"contiguous", "two_regions", "segment", "linear", "records32",
                             "avr_blink", "avr_boot_gap"}) {
        // Each name stands for a pair: the .hex file is parsed and the .bin file is the image it
        // must give.
        const QString base = QLatin1String(name);
        QTest::newRow(name) << dataFile(base + QLatin1String(".hex"))
                            << dataFile(base + QLatin1String(".bin"));
    }

    const QByteArray abcd = QByteArray::fromHex("A1B2C3D4");
    const QByteArray wxyz = QByteArray::fromHex("0102FEFF");

    QTest::newRow("data at a non-zero start: gap below filled with 0xFF")
        << record(0x00, 0x0008, abcd) + kEof << gap(8) + abcd;
    // The first region ends at 0x0003 and the second starts at 0x0010, which leaves 12 bytes to
    // fill.
    QTest::newRow("two regions: gap between filled with 0xFF")
        << record(0x00, 0x0000, abcd) + record(0x00, 0x0010, wxyz) + kEof << abcd + gap(12) + wxyz;
    QTest::newRow("records in descending address order placed by address")
        << record(0x00, 0x0004, wxyz) + record(0x00, 0x0000, abcd) + kEof << abcd + wxyz;
    QTest::newRow("adjacent records do not overlap")
        << record(0x00, 0x0000, abcd) + record(0x00, 0x0004, wxyz) + kEof << abcd + wxyz;
    // Segment 0x0010 times 16 is 0x100, plus address 4 gives 0x104, so that many filler bytes come
    // first.
    QTest::newRow("type 02 segment times 16 added to the address")
        << record(0x02, 0, QByteArray::fromHex("0010")) + record(0x00, 0x0004, abcd) + kEof
        << gap(0x104) + abcd;
    // 0x0FFF times 16 is 0xFFF0, plus 0x000E gives 0xFFFE, the last address of a 65535-byte image.
    QTest::newRow("type 02 reaching the last image byte 0xFFFE")
        << record(0x02, 0, QByteArray::fromHex("0FFF")) + record(0x00, 0x000E, "\x11") + kEof
        << gap(0xFFFE) + "\x11";
    // The later base 0x0001 moves address 0 to 0x0010, so the second record lands after the first
    // instead of overlapping it.
    QTest::newRow("type 04 base 0 then a later type 02 base")
        << record(0x04, 0, QByteArray::fromHex("0000")) + record(0x00, 0x0000, abcd) +
               record(0x02, 0, QByteArray::fromHex("0001")) + record(0x00, 0x0000, wxyz) + kEof
        << abcd + gap(12) + wxyz;
    // If the segment base stayed in force, the data would land at 0x100 behind filler.
    QTest::newRow("type 04 replaces an earlier type 02 base")
        << record(0x02, 0, QByteArray::fromHex("0010")) +
               record(0x04, 0, QByteArray::fromHex("0000")) + record(0x00, 0x0000, abcd) + kEof
        << abcd;
    QTest::newRow("type 03 and 05 records add no data")
        << record(0x03, 0, QByteArray::fromHex("12345678")) + record(0x00, 0x0000, abcd) +
               record(0x05, 0, QByteArray::fromHex("9ABCDEF0")) + kEof
        << abcd;
    // The empty record's address 0x0100 must not stretch the image, which stays at 4 bytes.
    QTest::newRow("zero-length data record adds nothing")
        << record(0x00, 0x0000, abcd) + record(0x00, 0x0100, {}) + kEof << abcd;

    const QByteArray lf = record(0x00, 0x0000, abcd) + record(0x00, 0x0004, wxyz) + kEof;
    QByteArray crlf = lf;
    crlf.replace("\n", "\r\n");
    QTest::newRow("LF line ends") << lf << abcd + wxyz;
    QTest::newRow("CR LF line ends") << crlf << abcd + wxyz;
    // Drops just the final line feed, so the last record ends with the text itself.
    QTest::newRow("no line end after the EOF record") << lf.chopped(1) << abcd + wxyz;
    QTest::newRow("lower-case digits") << lf.toLower() << abcd + wxyz;
    QTest::newRow("blanks around records and blank lines skipped")
        << "\n  \t" + record(0x00, 0x0000, abcd).chopped(1) + " \t\r\n\r\n \n" + kEof << abcd;
    // What toolchains write after the last record: line ends and nothing else.
    QTest::newRow("blank lines after the EOF record") << crlf + "\r\n\r\n" << abcd + wxyz;
    QTest::newRow("exactly 65535 bytes") << countingFile(65535) << countingImage(65535);
}

void TestIntelHex::loadsImage()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, image);

    const firmware::HexResult result = parse(text);
    // Comparing the error first shows the parser's message when a row fails, and it returns before
    // std::get could throw on a result that holds an error.
    QCOMPARE(errorOf(result), QString());
    QCOMPARE(toBytes(std::get<firmware::HexImage>(result).bytes), image);
}

void TestIntelHex::rejectsFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");

    const QByteArray good =
        record(0x00, 0x0000, QByteArray::fromHex("A1B2C3D4")); // :04000000A1B2C3D412
    const QByteArray next = record(0x00, 0x0004, QByteArray::fromHex("A1B2C3D4"));

    // The record's bytes before the checksum add up to 0x2F2, so 0x0E is right and the 0x0F
    // written here is one too high.
    QTest::newRow("checksum mismatch") << good + ":04000400A1B2C3D40F\n" + kEof
                                       << "line 2: checksum mismatch (expected 0x0E, found 0x0F)";
    // Columns count from 1 at the colon: count, address and type fill 2 to 9, A1 fills 10 and 11,
    // and G is at 12. With B in its place the checksum would match.
    QTest::newRow("invalid digit in data") << good + next + ":04000800A1G2C3D40A\n" + kEof
                                           << "line 3: invalid hex digit 'G' at column 12";
    QTest::newRow("invalid digit in byte count") << QByteArray(":0x000000A1B2C3D412\n") + kEof
                                                 << "line 1: invalid hex digit 'x' at column 3";
    // Columns refer to the line as written, so the two blanks shift the last digit from 19 to 21.
    QTest::newRow("invalid digit counted after leading blanks")
        << "  :04000000A1B2C3D41Z\n" + kEof << "line 1: invalid hex digit 'Z' at column 21";
    // The literal is split after \x01 because a hex escape takes in all the hex digits that follow
    // it, and the 2C3D412 would become part of it.
    QTest::newRow("control character reported as a byte value")
        << QByteArray(":04000000A1\x01"
                      "2C3D412\n") +
               kEof
        << "line 1: invalid hex digit (byte 0x01) at column 12";
    QTest::newRow("blank inside a record") << QByteArray(":04000000 A1B2C3D412\n") + kEof
                                           << "line 1: invalid hex digit ' ' at column 10";
    // A record takes 11 characters plus two per data byte, so a count of 4 needs 19.
    QTest::newRow("short line (truncated record)")
        << good + ":0400040\n" + kEof
        << "line 2: record is shorter than its byte count says (expected 19 characters, found 8)";
    // A count of 0x10 needs 11 + 32 = 43 characters. The lines after it hold enough digits to fill
    // that, so a parser that ignored line ends would not report this length.
    QTest::newRow("byte count larger than the line; next line not read into it")
        << QByteArray(":10000000A1B2C3D412\n") + next + next + kEof
        << "line 1: record is shorter than its byte count says (expected 43 characters, found 19)";
    // The minimum of 11 is the colon plus two digits of count, four of address, two of type and
    // two of checksum.
    QTest::newRow("record mark and one digit only")
        << good + ":0\n" + kEof
        << "line 2: record is too short (expected at least 11 characters, found 2)";
    QTest::newRow("characters after the checksum")
        << good.chopped(1) + "00\n" + kEof
        << "line 1: unexpected characters after checksum at column 20";
    // A lone CR does not end a line, so the one after the 19-character record counts as an extra
    // character at column 20.
    QTest::newRow("CR-only line ends read as one line")
        << good.chopped(1) + '\r' + kEof.chopped(1) + '\r'
        << "line 1: unexpected characters after checksum at column 20";
    QTest::newRow("missing colon")
        << good + next + "04000800A1B2C3D40A\n" + kEof << "line 3: missing ':' at start of record";
    QTest::newRow("unknown record type")
        << good + record(0x06, 0, {}) + kEof << "line 2: unknown record type 0x06";
    QTest::newRow("missing EOF record (truncated file)")
        << good + "\n" + record(0x00, 0x0004, "\x01")
        << "line 4: missing end-of-file record (type 01); the file may be truncated";
    // Such a file would upload nothing and start the application as if it had worked.
    QTest::newRow("EOF record alone")
        << kEof
        << "line 1: no data records before the end-of-file record: there is nothing to "
           "upload";
    QTest::newRow("address and empty data records only")
        << record(0x04, 0, QByteArray::fromHex("0000")) + record(0x00, 0x0100, {}) + kEof
        << "line 3: no data records before the end-of-file record: there is nothing to upload";
    QTest::newRow("empty file") << QByteArray() << "line 1: file is empty (no records)";
    QTest::newRow("blank lines only")
        << QByteArray("\n \r\n\t\n") << "line 4: file is empty (no records)";
    QTest::newRow("overlap names the earlier line and first shared address")
        << record(0x00, 0x0000, QByteArray(16, 'a')) + record(0x00, 0x0020, QByteArray(16, 'b')) +
               record(0x00, 0x0018, QByteArray(16, 'c')) + kEof
        << "line 3: data at 0x0018-0x0027 overlaps data from line 2 at 0x0020";
    // Segment 1 times 16 is 0x10, so overlap is judged by the final address, not the one written
    // in the record. A single byte prints as a range with equal ends.
    QTest::newRow("overlap via a segment base")
        << record(0x00, 0x0010, "x") + record(0x02, 0, QByteArray::fromHex("0001")) +
               record(0x00, 0x0000, "y") + kEof
        << "line 3: data at 0x0010-0x0010 overlaps data from line 1 at 0x0010";
    // The 4096th record starts at 0xFFF0 and just its last byte is outside, yet the message names
    // the record's whole range.
    QTest::newRow("65536 bytes: data at 0xFFFF")
        << countingFile(65536)
        << "line 4096: data at 0xFFF0-0xFFFF goes past the 65535-byte image (last address 0xFFFE)";
    QTest::newRow("type 04 upper address 1 puts data past the image")
        << record(0x04, 0, QByteArray::fromHex("0001")) + good + kEof
        << "line 2: data at 0x10000-0x10003 goes past the 65535-byte image (last address 0xFFFE)";
    // The base 0xFFFF0000 plus 0xFFFF is 0xFFFFFFFF, so the second byte is at 0x100000000. That
    // needs more than 32 bits: wrapped, it would be address 0, inside the image.
    QTest::newRow("largest possible address does not wrap around")
        << record(0x04, 0, QByteArray::fromHex("FFFF")) +
               record(0x00, 0xFFFF, QByteArray(2, '\0')) + kEof
        << "line 2: data at 0xFFFFFFFF-0x100000000 goes past the 65535-byte image (last address "
           "0xFFFE)";
    // After the end-of-file record a file holds nothing: more text there means it is not what
    // its records say (two files run together, a damaged copy).
    const QByteArray ended = good + kEof;
    QTest::newRow("records after the EOF record")
        << ended + record(0x00, 0x0100, QByteArray::fromHex("A1B2C3D4"))
        << "line 3: text after the end-of-file record (type 01), starting with ':'";
    QTest::newRow("text after the EOF record")
        << ended + "\ngarbage\n"
        << "line 4: text after the end-of-file record (type 01), starting with 'g'";
    // NUL is not skipped as a blank, and it is shown as a byte value because it cannot be printed.
    QTest::newRow("NUL padding after the EOF record")
        << ended + QByteArray(64, '\0')
        << "line 3: text after the end-of-file record (type 01), starting with (byte 0x00)";
    QTest::newRow("Ctrl+Z after the EOF record")
        << ended + "\x1A"
        << "line 3: text after the end-of-file record (type 01), starting with (byte 0x1A)";
    // On the same line the padding falls under the record's length check: the end record has 11
    // characters, so the extra ones start at column 12.
    QTest::newRow("NUL padding on the EOF record's line")
        << good + kEof.chopped(1) + QByteArray(8, '\0')
        << "line 2: unexpected characters after checksum at column 12";
    QTest::newRow("NUL padding before the records")
        << QByteArray(4, '\0') + ended << "line 1: missing ':' at start of record";
    // The helper gives this record and those below a valid checksum, so the byte count is all that
    // is wrong with them.
    QTest::newRow("EOF record with data")
        << good + record(0x01, 0, QByteArray(1, '\0')) + kEof
        << "line 2: end-of-file record (type 01) must have byte count 0 (found 1)";
    QTest::newRow("type 02 with three bytes")
        << record(0x02, 0, QByteArray::fromHex("000100")) + kEof
        << "line 1: extended segment address record (type 02) must have byte count 2 (found 3)";
    QTest::newRow("type 04 with one byte")
        << record(0x04, 0, QByteArray(1, '\0')) + kEof
        << "line 1: extended linear address record (type 04) must have byte count 2 (found 1)";
    QTest::newRow("type 03 with two bytes")
        << record(0x03, 0, QByteArray(2, '\0')) + kEof
        << "line 1: start segment address record (type 03) must have byte count 4 (found 2)";
    QTest::newRow("type 05 with five bytes")
        << record(0x05, 0, QByteArray(5, '\0')) + kEof
        << "line 1: start linear address record (type 05) must have byte count 4 (found 5)";
}

void TestIntelHex::rejectsFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, message);

    // An exact match, so numbers, punctuation and hex digit case in the message all count.
    QCOMPARE(errorOf(parse(text)), message);
}

// The rows fit a percentage of 65536, rounded down, rather than of the 65535-byte image limit.
void TestIntelHex::usage_data()
{
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<int>("percent");

    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("655 bytes rounds down to 0") << 655 << 0;
    // 656 * 100 / 65536 is just over 1, while 655 gives just under 1.
    QTest::newRow("656 bytes reaches 1") << 656 << 1;
    QTest::newRow("half") << 32768 << 50;
    // 65535 * 100 / 65536 is about 99.998, so even the largest image never shows 100.
    QTest::newRow("full image rounds down to 99") << 65535 << 99;
}

void TestIntelHex::usage()
{
    QFETCH(int, imageSize);
    QFETCH(int, percent);

    QCOMPARE(firmware::usagePercent(std::size_t(imageSize)), percent);
}

// Runs the tests without creating an application object, so code that needs one or an event loop
// cannot be tested here as it stands.
QTEST_APPLESS_MAIN(TestIntelHex)
#include "tst_intelhex.moc"
