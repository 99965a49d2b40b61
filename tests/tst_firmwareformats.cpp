// SPDX-License-Identifier: MIT
// Firmware files as toolchains write them, through the one reader: ELF images against objcopy's
// from the same files, malformed ELF refused with its reason, raw binaries by size, and which
// format a file is read as.
#include "firmware/firmwarefile.h"
#include "hexfiles.h"
#include "testdata.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <elf.h>

#include <cstring>

namespace {

// avr_blink.elf (32-bit, little-endian like this host) with one of its headers changed.
QByteArray blinkWith(void (*change)(Elf32_Ehdr &, Elf32_Phdr *))
{
    QByteArray bytes = dataFile(QStringLiteral("avr_blink.elf"));
    Elf32_Ehdr header;
    std::memcpy(&header, bytes.constData(), sizeof header);
    QVector<Elf32_Phdr> segments(header.e_phnum);
    std::memcpy(segments.data(), bytes.constData() + header.e_phoff,
                sizeof(Elf32_Phdr) * std::size_t(segments.size()));
    change(header, segments.data());
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + header.e_phoff, segments.constData(),
                sizeof(Elf32_Phdr) * std::size_t(segments.size()));
    return bytes;
}

// What went wrong, for a failure message; empty for a file that loaded.
QString whyNot(const firmware::FirmwareFileResult &result)
{
    const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
    return error ? error->line : QString();
}

QStringList rangeTexts(const std::vector<firmware::AddressRange> &ranges)
{
    QStringList texts;
    for (const firmware::AddressRange &r : ranges)
        texts << QString::fromStdString(firmware::rangeText(r.first, r.last));
    return texts;
}

} // namespace

class TestFirmwareFormats : public QObject
{
    Q_OBJECT

private slots:
    void elfMatchesObjcopy_data();
    void elfMatchesObjcopy();
    void malformedElfIsRefused_data();
    void malformedElfIsRefused();
    void rawBinarySizes_data();
    void rawBinarySizes();
    void formatChosen_data();
    void formatChosen();

private:
    QString write(const QString &name, const QByteArray &bytes);
    QTemporaryDir dir;
};

QString TestFirmwareFormats::write(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestFirmwareFormats::elfMatchesObjcopy_data()
{
    // NAME.elf from a compiler, NAME.bin from objcopy (tests/data/README.md).
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ranges");
    QTest::addColumn<QStringList>("notes");
    QTest::newRow("AVR: code, then .data at its load address")
        << "avr_blink" << QStringList{"0x0000-0x015F"} << QStringList();
    QTest::newRow("AVR: a gap up to code placed high")
        << "avr_boot_gap" << QStringList{"0x0000-0x00CF", "0x7000-0x7005"} << QStringList();
    QTest::newRow("AVR: EEPROM, fuses, lock bits and signature left out")
        << "avr_fuses" << QStringList{"0x0000-0x0197"}
        << QStringList{"EEPROM and fuse data left out: 16 bytes at 0x810000 (EEPROM), 3 bytes at "
                       "0x820000 (fuses), 1 byte at 0x830000 (lock bits), 3 bytes at 0x840000 "
                       "(signature)"};
    QTest::newRow("32-bit big-endian")
        << "blink_be32" << QStringList{"0x0000-0x015F"} << QStringList();
    QTest::newRow("64-bit big-endian")
        << "blink_be64" << QStringList{"0x0000-0x015F"} << QStringList();
    QTest::newRow("64-bit little-endian, the host's compiler")
        << "host_x86_64" << QStringList{"0x0000-0x0031"} << QStringList();
}

void TestFirmwareFormats::elfMatchesObjcopy()
{
    QFETCH(QString, name);
    QFETCH(QStringList, ranges);
    QFETCH(QStringList, notes);
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(dataPath(name + QStringLiteral(".elf")));
    const auto *loaded = std::get_if<firmware::LoadedFirmware>(&result);
    QVERIFY2(loaded, qPrintable(whyNot(result)));
    QCOMPARE(loaded->format, firmware::Format::Elf);
    QCOMPARE(loaded->image, dataFile(name + QStringLiteral(".bin")));
    QCOMPARE(rangeTexts(loaded->ranges), ranges);
    QCOMPARE(loaded->notes, notes);
}

void TestFirmwareFormats::malformedElfIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // its start
    const QByteArray blink = dataFile(QStringLiteral("avr_blink.elf"));
    QTest::newRow("truncated header")
        << blink.left(30) << "truncated ELF header: the file has 30 bytes, a 32-bit ELF header 52";
    QTest::newRow("truncated identification")
        << blink.left(9) << "truncated ELF header: the file has 9 bytes";
    QTest::newRow("unknown class")
        << blink.left(4) + '\x03' + blink.mid(5) << "ELF header: unknown class 3";
    QTest::newRow("program headers cut off")
        << blink.left(52 + 40)
        << "the program header table (2 entries of 32 bytes at file offset 0x0034) goes past the "
           "end of the file (92 bytes)";
    QTest::newRow("segment past the end of the file")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_offset = 0x3000; })
        << "segment 1: its 20 bytes at file offset 0x3000 go past the end of the file";
    QTest::newRow("overlapping segments")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0x100; })
        << "segment 1: data at 0x0100-0x0113 overlaps segment 0 at 0x0100";
    QTest::newRow("too big")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0xFFF0; })
        << "segment 1: data at 0xFFF0-0x10003 goes past the 65535-byte image (last address "
           "0xFFFE)";
    QTest::newRow("file size above memory size")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[0].p_memsz = 4; })
        << "segment 0: its file size (332 bytes) is larger than its memory size (4 bytes)";
    QTest::newRow("no loadable data")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[0].p_type = ph[1].p_type = PT_NOTE; })
        << "no loadable segment holds flash data (PT_LOAD with a file size above 0)";
    QTest::newRow("no program headers")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_phnum = 0; })
        << "no loadable segment holds flash data";
}

void TestFirmwareFormats::malformedElfIsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = write(QStringLiteral("bad.elf"), bytes);
    const firmware::FirmwareFileResult result = firmware::readFirmwareFile(path);
    const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::FirmwareFileError::Kind::Invalid);
    QCOMPARE(error->format, firmware::Format::Elf);
    QVERIFY2(error->reason.startsWith(reason), qPrintable(error->reason));
    QCOMPARE(error->line, QStringLiteral("ERROR: %1: %2").arg(path, error->reason));
}

void TestFirmwareFormats::rawBinarySizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("reason"); // empty: it loads
    QTest::newRow("0 bytes") << 0 << "the file is empty: there is nothing to upload";
    QTest::newRow("1 byte") << 1 << QString();
    QTest::newRow("65535 bytes, the largest image") << 65535 << QString();
    QTest::newRow("65536 bytes")
        << 65536
        << "65536 bytes: data at 0x0000-0xFFFF goes past the 65535-byte image (last address "
           "0xFFFE)";
}

void TestFirmwareFormats::rawBinarySizes()
{
    QFETCH(int, size);
    QFETCH(QString, reason);
    const QByteArray bytes = rampImage(size, 5);
    const QString path = write(QStringLiteral("image.bin"), bytes);
    const firmware::FirmwareFileResult result = firmware::readFirmwareFile(path);
    if (reason.isEmpty()) {
        const auto *loaded = std::get_if<firmware::LoadedFirmware>(&result);
        QVERIFY(loaded);
        QCOMPARE(loaded->format, firmware::Format::Binary);
        QCOMPARE(loaded->image, bytes);
        QCOMPARE(rangeTexts(loaded->ranges),
                 QStringList{QString::fromStdString(firmware::rangeText(0, quint32(size - 1)))});
        QCOMPARE(firmware::loadedLines(path, *loaded).constFirst(),
                 QStringLiteral("Successfully parsed %1 (raw binary)").arg(path));
    } else {
        const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
        QVERIFY(error);
        QCOMPARE(error->format, firmware::Format::Binary);
        QCOMPARE(error->reason, reason);
    }
}

void TestFirmwareFormats::formatChosen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("requested");
    QTest::addColumn<int>("format");     // read as; Auto: none of the formats
    QTest::addColumn<QString>("reason"); // its start; empty: it loads
    const QByteArray hex = hexText(rampImage(40));
    const QByteArray elf = dataFile(QStringLiteral("avr_blink.elf"));
    const int automatic = int(firmware::Format::Auto);
    const int asHex = int(firmware::Format::Hex);
    const int asElf = int(firmware::Format::Elf);
    const int asBin = int(firmware::Format::Binary);
    QTest::newRow("HEX text, any name") << "fw.txt" << hex << automatic << asHex << QString();
    QTest::newRow("ELF named .bin") << "fw.bin" << elf << automatic << asElf << QString();
    QTest::newRow("ELF named .hex") << "fw.hex" << elf << automatic << asElf << QString();
    // Nothing in a raw image says what it is: its name does, even where its bytes look like text.
    QTest::newRow("raw binary that starts with ':'")
        << "fw.BIN" << hex << automatic << asBin << QString();
    QTest::newRow("neither, and no .bin name")
        << "fw.dat" << rampImage(40) << automatic << automatic
        << "not an Intel HEX, ELF or raw binary (.bin) file";
    QTest::newRow("not HEX text named .hex: the HEX parser says why")
        << "fw.hex" << QByteArray("10000000\n") << automatic << asHex
        << "line 1: missing ':' at start of record";
    QTest::newRow("empty, no name: the HEX parser says why")
        << "fw" << QByteArray() << automatic << asHex << "line 1: file is empty (no records)";
    QTest::newRow("told bin: HEX text as bytes") << "fw.hex" << hex << asBin << asBin << QString();
    QTest::newRow("told elf: HEX text")
        << "fw.elf" << hex << asElf << asElf << "not an ELF file (no ELF magic number)";
    QTest::newRow("told hex: an ELF file")
        << "fw.elf" << elf << asHex << asHex << "line 1: missing ':' at start of record";
}

void TestFirmwareFormats::formatChosen()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, requested);
    QFETCH(int, format);
    QFETCH(QString, reason);
    const QString path = write(name, bytes);
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(path, firmware::Format(requested));
    if (reason.isEmpty()) {
        const auto *loaded = std::get_if<firmware::LoadedFirmware>(&result);
        QVERIFY2(loaded, qPrintable(whyNot(result)));
        QCOMPARE(loaded->format, firmware::Format(format));
    } else {
        const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
        QVERIFY(error);
        QCOMPARE(error->format, firmware::Format(format));
        QVERIFY2(error->reason.startsWith(reason), qPrintable(error->reason));
    }
}

QTEST_GUILESS_MAIN(TestFirmwareFormats)
#include "tst_firmwareformats.moc"
