// SPDX-License-Identifier: MIT
// Firmware files as toolchains write them, through the one reader: ELF images against objcopy's
// from the same files, ELF files that are not firmware, are malformed or cut short refused with
// their reason, raw binaries by size, and which format a file is read as.
#include "elffiles.h"
#include "firmware/firmwarefile.h"
#include "firmware/intelhex.h"
#include "hexfiles.h"
#include "testdata.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// What went wrong, for a failure message; empty for a file that loaded.
QString whyNot(const firmware::FirmwareFileResult &result)
{
    const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
    // Callers can pass this to QVERIFY2 whichever way the read went, since a null `error` means
    // the variant holds a loaded file.
    return error ? error->line : QString();
}

// The ranges become text such as "0x0000-0x015F" so that the tables can state them as plain
// strings and a failed QCOMPARE prints them readably. Both ends are inclusive.
QStringList rangeTexts(const std::vector<firmware::AddressRange> &ranges)
{
    QStringList texts;
    for (const firmware::AddressRange &r : ranges)
        texts << QString::fromStdString(firmware::rangeText(r.first, r.last));
    return texts;
}

// The image objcopy's Intel HEX of an ELF file holds (tests/data/NAME.hex), read by the HEX
// reader that tst_intelhex checks against srec_cat.
QByteArray objcopyHexImage(const QString &name)
{
    const QByteArray text = dataFile(name + QStringLiteral(".hex"));
    // The view borrows the bytes of `text` and carries their length, so a NUL in the file would
    // not end it early.
    const firmware::HexResult result =
        firmware::parseIntelHex(std::string_view(text.constData(), std::size_t(text.size())));
    const auto *hex = std::get_if<firmware::HexImage>(&result);
    // A reference that does not parse aborts the run: QVERIFY expands to a bare return, which a
    // function returning a QByteArray cannot use.
    if (!hex)
        qFatal("%s.hex: %s", qPrintable(name),
               std::get<firmware::HexError>(result).message().c_str());
    // This QByteArray constructor copies the bytes, so the returned image outlives `result`, which
    // owns the vector behind `hex`.
    return QByteArray(reinterpret_cast<const char *>(hex->bytes.data()), int(hex->bytes.size()));
}

} // namespace

// Qt Test calls each test slot once for every row its _data slot adds. Most rows hold file
// contents in memory, put on disk by write() so that the path-based reader sees a real file.
// elfCutAnywhereIsRefused parses from memory instead, and two tests read files where they stand.
class TestFirmwareFormats : public QObject
{
    Q_OBJECT

private slots:
    void elfMatchesObjcopy_data();
    void elfMatchesObjcopy();
    void everyAcceptedElfFileIsObjcopys_data();
    void everyAcceptedElfFileIsObjcopys();
    void elfIsRefused_data();
    void elfIsRefused();
    void elfCutAnywhereIsRefused_data();
    void elfCutAnywhereIsRefused();
    void rawBinarySizes_data();
    void rawBinarySizes();
    void formatChosen_data();
    void formatChosen();
    void documentsNameTheFormats_data();
    void documentsNameTheFormats();

private:
    QString write(const QString &name, const QByteArray &bytes);
    // One directory serves all rows and is removed with the test object. Rows reuse names such as
    // bad.elf, which works because write() replaces the whole content each time.
    QTemporaryDir dir;
};

// Returns the full path, which the tests need again because messages quote it. Failure aborts the
// run, as a row without its file would test nothing.
QString TestFirmwareFormats::write(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // Truncate matters when a row's content is shorter than that of the row before: 9 bytes
    // written over 30 would otherwise keep the old tail. A short write counts as failure too.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    // `file` is closed, and with that flushed, when it goes out of scope here, so the caller's
    // reader finds the complete content.
    return path;
}

void TestFirmwareFormats::elfMatchesObjcopy_data()
{
    // An ELF file from a toolchain and REFERENCE.bin, its image by objcopy (tests/data/README.md).
    QTest::addColumn<QByteArray>("elf");
    QTest::addColumn<QString>("reference");
    // The address ranges that hold data, in ascending order, then the notes the reader is expected
    // to give about data it left out.
    QTest::addColumn<QStringList>("ranges");
    QTest::addColumn<QStringList>("notes");
    // The last address is inclusive, so 0x0000-0x015F stands for an image of 0x160, that is 352,
    // bytes.
    QTest::newRow("AVR: code, then .data at its load address")
        << dataFile(QStringLiteral("avr_blink.elf")) << "avr_blink" << QStringList{"0x0000-0x015F"}
        << QStringList();
    // Two ranges, yet one image: it runs from 0x0000 through 0x7005, and the bytes between the
    // ranges are compared with objcopy's fill as well.
    QTest::newRow("AVR: a gap up to code placed high")
        << dataFile(QStringLiteral("avr_boot_gap.elf")) << "avr_boot_gap"
        << QStringList{"0x0000-0x00CF", "0x7000-0x7005"} << QStringList();
    // These addresses lie far above the image's last address, but they are known AVR memories, so
    // the file loads without them and a single note lists what was dropped. Data at other high
    // addresses is refused, see elfIsRefused_data.
    QTest::newRow("AVR: EEPROM, fuses, lock bits and signature left out")
        << dataFile(QStringLiteral("avr_fuses.elf")) << "avr_fuses" << QStringList{"0x0000-0x0197"}
        << QStringList{"EEPROM and fuse data left out: 16 bytes at 0x810000 (EEPROM), 3 bytes at "
                       "0x820000 (fuses), 1 byte at 0x830000 (lock bits), 3 bytes at 0x840000 "
                       "(signature)"};
    // More sections than 16 bits count: section 0 holds the count and the name table's index.
    QTest::newRow("AVR, section count and name table index in section 0")
        << elfWithSections(QStringLiteral("avr_blink.elf"),
                           [](Elf32_Ehdr &h, Elf32_Shdr *sh) {
                               // ELF's extended numbering: e_shnum 0 sends a reader to section 0's
                               // sh_size for the count, and e_shstrndx 0xFFFF sends it to sh_link
                               // for the name table's index. Both values have to be copied before
                               // the header fields are overwritten.
                               sh[0].sh_size = h.e_shnum;
                               sh[0].sh_link = h.e_shstrndx;
                               h.e_shnum = 0;
                               h.e_shstrndx = 0xFFFF;
                           })
        << "avr_blink" << QStringList{"0x0000-0x015F"} << QStringList();
    // The ELF and program headers fill 0x0000-0x00FF of its first segment; no section's bytes.
    QTest::newRow("Cortex-M, headers in the first segment, 32-bit little-endian")
        << dataFile(QStringLiteral("cortex_m.elf")) << "cortex_m"
        << QStringList{"0x0100-0x013D", "0x113E-0x1141"} << QStringList();
    // The same ranges as the little-endian file: byte order changes how the headers are read, not
    // where the data goes.
    QTest::newRow("Cortex-M, 32-bit big-endian")
        << dataFile(QStringLiteral("cortex_m_be.elf")) << "cortex_m_be"
        << QStringList{"0x0100-0x013D", "0x113E-0x1141"} << QStringList();
    // objcopy takes the sections' own addresses then: .data at 0x113E, not at 0x0000.
    QTest::newRow("Cortex-M, every physical address 0")
        << dataFile(QStringLiteral("cortex_m_vaddr.elf")) << "cortex_m_vaddr"
        << QStringList{"0x0100-0x013D", "0x113E-0x1141"} << QStringList();
    // But not when a single segment is loaded: there the zero stands.
    QTest::newRow("Cortex-M, one segment at 0x1000 with physical address 0")
        << dataFile(QStringLiteral("cortex_m_one_segment.elf")) << "cortex_m_one_segment"
        << QStringList{"0x0000-0x0041"} << QStringList();
}

// Each row is checked against two outputs of objcopy: the .bin, byte for byte, and the .hex, which
// passes through the project's own HEX reader. The second comparison also shows that both readers
// build the same image from one program, gap filling included.
void TestFirmwareFormats::elfMatchesObjcopy()
{
    QFETCH(QByteArray, elf);
    QFETCH(QString, reference);
    QFETCH(QStringList, ranges);
    QFETCH(QStringList, notes);
    const firmware::FirmwareFileResult result = firmware::readFirmwareFile(
        firmware::NativePath::fromPath(write(QStringLiteral("fw.elf"), elf)));
    // `loaded` points into `result`, so `result` has to stay alive until the last comparison.
    const auto *loaded = std::get_if<firmware::LoadedFirmware>(&result);
    QVERIFY2(loaded, qPrintable(whyNot(result)));
    QCOMPARE(loaded->format, firmware::Format::Elf);
    QCOMPARE(loaded->image, dataFile(reference + QStringLiteral(".bin")));
    QCOMPARE(loaded->image, objcopyHexImage(reference));
    // The ranges and notes are compared whole, so an unexpected extra range or note fails the row
    // just as a missing one does.
    QCOMPARE(rangeTexts(loaded->ranges), ranges);
    QCOMPARE(loaded->notes, notes);
}

void TestFirmwareFormats::everyAcceptedElfFileIsObjcopys_data()
{
    QTest::addColumn<QString>("name");
    const QDir data(dataPath(QString()));
    // Rows come from the directory listing, so a new fixture is picked up without an edit here.
    // chopped(4) removes ".elf", leaving the base name shared with the .hex reference.
    for (const QString &file : data.entryList({QStringLiteral("*.elf")}, QDir::Files))
        QTest::newRow(qPrintable(file)) << file.chopped(4);
}

// A file added to tests/data that loads must come with objcopy's HEX of it, and match it.
void TestFirmwareFormats::everyAcceptedElfFileIsObjcopys()
{
    QFETCH(QString, name);
    const firmware::FirmwareFileResult result = firmware::readFirmwareFile(
        firmware::NativePath::fromPath(dataPath(name + QStringLiteral(".elf"))));
    const auto *loaded = std::get_if<firmware::LoadedFirmware>(&result);
    // Refusal is no failure here, as some fixtures exist to be refused, cortex_m_nosections.elf
    // for one. The rows of elfMatchesObjcopy are what require particular files to load.
    if (!loaded)
        QSKIP(qPrintable(QStringLiteral("refused (see elfIsRefused): ") + whyNot(result)));
    // Checked before objcopyHexImage() reads the file, so a missing reference fails with the
    // instruction for making it.
    QVERIFY2(QFile::exists(dataPath(name + QStringLiteral(".hex"))),
             "an accepted ELF file needs objcopy's NAME.hex (scripts/make-elf-fixtures.sh)");
    QCOMPARE(loaded->image, objcopyHexImage(name));
}

// Most rows take a file that loads and patch a few header fields through blinkWith, elfWith or
// elfWithSections, so that the refusal can be put down to that change. In the loadable AVR file
// used here, segment 0 carries .text (332 bytes) and segment 1 carries .data (20 bytes), which is
// where the addresses in the reasons come from.
void TestFirmwareFormats::elfIsRefused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Only the start is compared, so a row may stop at the part that matters, such as "goes past".
    QTest::addColumn<QString>("reason"); // its start
    const QString notFirmware = QStringLiteral(", not firmware for the board");

    // Not built for the board.
    const QString forThisComputer =
        QStringLiteral("a program for " VANTREL_HOST_MACHINE) + notFirmware;
    // The expected machine name comes from the build, because the program is for whatever computer
    // compiles the tests.
    QTest::newRow("a program for this computer, built now by its compiler")
        << fileBytes(QStringLiteral(VANTREL_HOST_PROGRAM)) << forThisComputer;
    QTest::newRow("/bin/true") << fileBytes(QStringLiteral("/bin/true")) << forThisComputer;
    // No interpreter, like a library, but its dynamic section marks it a program.
    QTest::newRow("a -static-pie program for this computer")
        << fileBytes(QStringLiteral(VANTREL_HOST_STATIC_PIE)) << forThisComputer;
    // A stored file, so its machine is spelled out and the row expects the same text on a host of
    // any architecture.
    QTest::newRow("x86-64 program at fixed addresses, no interpreter")
        << dataFile(QStringLiteral("host_x86_64.elf"))
        << "a program for x86-64 computers, not firmware for the board (an AVR or 32-bit ARM "
           "executable)";
    QTest::newRow("no machine (EM_NONE), 32-bit big-endian")
        << dataFile(QStringLiteral("blink_be32.elf"))
        << "a program for no particular machine (EM_NONE)" + notFirmware;
    // The file is 64-bit as well, but the machine is what gets reported. The "64-bit AVR" row
    // below shows the class being reported once the machine is one the board could have.
    QTest::newRow("no machine (EM_NONE), 64-bit big-endian")
        << dataFile(QStringLiteral("blink_be64.elf"))
        << "a program for no particular machine (EM_NONE)" + notFirmware;
    QTest::newRow("AArch64") << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) {
        h.e_machine = EM_AARCH64;
    }) << "a program for 64-bit ARM (AArch64) computers" + notFirmware;
    QTest::newRow("RISC-V") << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) {
        h.e_machine = EM_RISCV;
    }) << "a program for RISC-V" + notFirmware;
    QTest::newRow("i386") << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_machine = EM_386; })
                          << "a program for 32-bit x86 computers" + notFirmware;
    // The number is reported in decimal: 0x1234 is 4096 + 512 + 48 + 4 = 4660.
    QTest::newRow("a machine without a name")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_machine = 0x1234; })
        << "a program for ELF machine 4660" + notFirmware;

    // For the board, but not an executable that runs there by itself.
    QTest::newRow("object file (ET_REL)")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_type = ET_REL; })
        << "an object file for AVR, not firmware for the board: link it into an executable first";
    // Starts from the Cortex-M file, so the reason has to name 32-bit ARM instead of AVR.
    QTest::newRow("shared library (ET_DYN)")
        << elfWith(QStringLiteral("cortex_m.elf"),
                   [](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_type = ET_DYN; })
        << "a shared library for 32-bit ARM, not firmware for the board: link it as an executable "
           "at fixed addresses (ET_EXEC)";
    QTest::newRow("core dump (ET_CORE)")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_type = ET_CORE; })
        << "a core dump for AVR" + notFirmware;
    // Segment 1 is .data's, so retyping it also leaves .data outside any loadable segment. The
    // interpreter has to be reported first; with PT_NOTE, further down, the stray section is the
    // reason.
    QTest::newRow("with a program interpreter (PT_INTERP)")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_type = PT_INTERP; })
        << "a program for AVR that runs under an operating system (it names a program "
           "interpreter, PT_INTERP)" +
               notFirmware;
    QTest::newRow("linked dynamically (PT_DYNAMIC)")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_type = PT_DYNAMIC; })
        << "a program for AVR that is linked dynamically (it has a dynamic section)" + notFirmware;
    QByteArray avr64 = dataFile(QStringLiteral("blink_be64.elf"));
    // e_machine is the two bytes at offset 18, after the 16 identification bytes and the 2 of
    // e_type, in 32-bit and 64-bit files alike. Big-endian puts the high byte first, and EM_AVR
    // fits in the low one.
    avr64[18] = 0; // e_machine, big-endian
    avr64[19] = char(EM_AVR);
    QTest::newRow("64-bit AVR") << avr64
                                << "a 64-bit ELF file for AVR: AVR and ARM files are 32-bit";

    // AVR data outside flash and the memories avr-gcc places at 0x810000 and up.
    QTest::newRow("AVR data at 0x800100, .data's run address")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0x800100; })
        << "section .data: data at 0x800100-0x800113 goes past the 65535-byte image (last address "
           "0xFFFE) and is not in the AVR's EEPROM, fuses, lock bits or signature";
    // The range in the reason follows from .data's 20 bytes: 0x900000 + 20 - 1 = 0x900013.
    QTest::newRow("AVR data at 0x900000")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0x900000; })
        << "section .data: data at 0x900000-0x900013 goes past";
    // Starting inside EEPROM is not enough. The 20 bytes begin at 0x81FFF0 and end at 0x820003,
    // which is already in the fuses' range, and data has to fit within one memory to be left out.
    QTest::newRow("AVR data running past the end of EEPROM")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0x81FFF0; })
        << "section .data: data at 0x81FFF0-0x820003 goes past";
    // 0x850400 is 0x850000 + 1024, the first address after the user signature.
    QTest::newRow("AVR data past the user signature's 1 KiB")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0x850400; })
        << "section .data: data at 0x850400-0x850413 goes past";

    // Malformed.
    const QByteArray blink = dataFile(QStringLiteral("avr_blink.elf"));
    // 30 bytes include the identification, so the class is known and the reason can give the 52
    // bytes a 32-bit header needs.
    QTest::newRow("truncated header")
        << blink.left(30) << "truncated ELF header: the file has 30 bytes, a 32-bit ELF header 52";
    // Ends inside the 16 identification bytes.
    QTest::newRow("truncated identification")
        << blink.left(9) << "truncated ELF header: the file has 9 bytes";
    // Byte 4 of the identification is the class: 1 for 32-bit, 2 for 64-bit. Replacing that one
    // byte keeps the file's length and all offsets.
    QTest::newRow("unknown class")
        << blink.left(4) + '\x03' + blink.mid(5) << "ELF header: unknown class 3";
    // The 52-byte header stays whole, but the table needs 52 + 2 * 32 = 116 bytes and the file
    // stops at 92, inside the second entry.
    QTest::newRow("program headers cut off")
        << blink.left(52 + 40)
        << "the program header table (2 entries of 32 bytes at file offset 0x0034) goes past the "
           "end of the file (92 bytes): the file is truncated";
    // Read at the standard size, the second entry would start inside the first.
    QTest::newRow("program header entries of another size")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_phentsize = 40; })
        << "the program header table declares entries of 40 bytes, a 32-bit ELF file's have 32";
    QTest::newRow("section header entries of another size")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_shentsize = 44; })
        << "the section header table declares entries of 44 bytes, a 32-bit ELF file's have 40";
    // 0x3000 is 12288, beyond the 9760 bytes there are.
    QTest::newRow("segment past the end of the file")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_offset = 0x3000; })
        << "segment 1: its 20 bytes at file offset 0x3000 go past the end of the file (9760 "
           "bytes): the file is truncated";
    // Cut anywhere after its last loaded byte, a file still holds its image: the section
    // header table, last in the file, is what is missing.
    const QByteArray cortex = dataFile(QStringLiteral("cortex_m.elf"));
    // The table starts at 0x0400 and takes 11 * 40 = 440 bytes, so it ends at 1464, exactly the
    // file's size. Losing one byte is enough to cut its last entry.
    QTest::newRow("cut 1 byte short: the section header table")
        << cortex.chopped(1)
        << "the section header table (11 entries of 40 bytes at file offset 0x0400) goes past "
           "the end of the file (1463 bytes): the file is truncated";
    // 0x142 is 322, well before the table's start at 1024, so none of the table is left.
    QTest::newRow("cut after the last loaded byte: the section header table")
        << cortex.left(0x142)
        << "the section header table (11 entries of 40 bytes at file offset 0x0400) goes past "
           "the end of the file (322 bytes): the file is truncated";
    // The name table is section 10, the last of 11. Its size stays as it was and only its offset
    // moves, to 65536.
    QTest::newRow("section name string table past the end of the file")
        << elfWithSections(
               QStringLiteral("cortex_m.elf"),
               [](Elf32_Ehdr &h, Elf32_Shdr *sh) { sh[h.e_shstrndx].sh_offset = 0x10000; })
        << "the section name string table (section 10, 88 bytes at file offset 0x10000) goes past "
           "the end of the file (1464 bytes): the file is truncated";
    QTest::newRow("a section's bytes past the end of the file")
        << elfWithSections(QStringLiteral("cortex_m.elf"),
                           [](Elf32_Ehdr &, Elf32_Shdr *sh) { sh[2].sh_offset = 0x1000; })
        << "section .rodata: its 26 bytes at file offset 0x1000 go past the end of the file (1464 "
           "bytes): the file is truncated";
    // A count of 0 with a table offset present means that the real count is in section 0, so that
    // one entry has to be read first. 0x5B8 is 1464, the file's size, so the entry would begin
    // right at the end. This is why the reason speaks of 1 entry.
    QTest::newRow("section header table past the end of the file, its first entry alone")
        << elfWithSections(QStringLiteral("cortex_m.elf"),
                           [](Elf32_Ehdr &h, Elf32_Shdr *) { h.e_shnum = 0, h.e_shoff = 0x5B8; })
        << "the section header table (1 entry of 40 bytes at file offset 0x05B8) goes past the "
           "end of the file (1464 bytes): the file is truncated";
    // Sections are numbered from 0, so with 11 of them index 10 is the last valid one.
    QTest::newRow("section name string table index past the table")
        << elfWithSections(QStringLiteral("cortex_m.elf"),
                           [](Elf32_Ehdr &h, Elf32_Shdr *) { h.e_shstrndx = 11; })
        << "the section name string table is section 11, but the file has 11 sections";

    // Without section headers nothing tells the program's bytes from the headers a linker maps
    // into its first segment: objcopy refuses such a file.
    const QString noSections = QStringLiteral("the file has no section headers");
    QTest::newRow("no section headers: llvm-objcopy --strip-sections")
        << dataFile(QStringLiteral("cortex_m_nosections.elf")) << noSections;
    // With the offset 0 as well there is no section 0 to ask for a count, unlike the row above
    // that keeps an offset.
    QTest::newRow("no section headers: e_shoff and e_shnum 0")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_shnum = 0, h.e_shoff = 0; })
        << noSections;
    // The table offset stays, so the count is looked up in section 0, whose size field is 0 in a
    // file with an ordinary count. The overlap made at 0x100 must not be reported, as the missing
    // sections are the reason that comes first.
    QTest::newRow("no section headers, overlapping segments")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *ph) {
               h.e_shnum = 0;
               ph[1].p_paddr = 0x100;
           })
        << noSections;
    // PT_NOTE takes segment 1 out of the loadable ones while .data still lies in its bytes. The
    // section must be refused, not silently dropped from the image.
    QTest::newRow("a section in no loadable segment")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_type = PT_NOTE; })
        << "section .data: its 20 bytes at file offset 0x01C0 lie in no loadable segment";
    // .text takes 332 bytes, 0x0000-0x014B, so moving .data to 0x0100 puts it in the middle of
    // .text.
    QTest::newRow("overlapping sections")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0x100; })
        << "section .text: data at 0x0000-0x014B overlaps section .data at 0x0100";
    // Starts inside the image and ends outside it: 0xFFF0 + 20 - 1 = 0x10003.
    QTest::newRow("too big")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0xFFF0; })
        << "section .data: data at 0xFFF0-0x10003 goes past the 65535-byte image (last address "
           "0xFFFE)";
    // Besides the range, the reason has to give the address the program was linked for, which
    // tells the user what to change in the linker script.
    QTest::newRow("Cortex-M linked for its flash at 0x08000000")
        << dataFile(QStringLiteral("cortex_m_flash.elf"))
        << "section .text: data at 0x8000000-0x8000023 goes past the 65535-byte image (last "
           "address 0xFFFE): the program was linked for address 0x8000000, but this bootloader "
           "writes flash from address 0x0000";
    // Each section is looked for in every segment: a file with a huge table must not hang.
    QByteArray manySegments = blink;
    Elf32_Ehdr manyHeader;
    // Copied out with memcpy because the array's bytes are not an Elf32_Ehdr object and promise no
    // alignment for one.
    std::memcpy(&manyHeader, blink.constData(), sizeof manyHeader);
    // The first program header, taken before e_phoff is redirected below.
    const QByteArray code = blink.mid(int(manyHeader.e_phoff), sizeof(Elf32_Phdr));
    // The new table goes at the end of the file, where appending moves nothing, so the other
    // offsets in the headers still hold. The size has to be taken before the loop appends to the
    // array.
    manyHeader.e_phoff = Elf32_Off(manySegments.size());
    // One more than the 1024 the reader accepts.
    manyHeader.e_phnum = 1025;
    for (int i = 0; i < manyHeader.e_phnum; ++i)
        manySegments += code;
    // The header goes back in place with its own length, so the bytes after it do not shift.
    manySegments.replace(
        0, sizeof manyHeader,
        QByteArray(reinterpret_cast<const char *>(&manyHeader), sizeof manyHeader));
    QTest::newRow("1025 loadable segments")
        << manySegments
        << "more than 1024 loadable segments with data (PT_LOAD): no firmware has so many";
    // A segment's memory may be larger than its file data, the rest being zero-filled, but not
    // smaller: 332 bytes cannot fit in 4.
    QTest::newRow("file size above memory size")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[0].p_memsz = 4; })
        << "segment 0: its file size (332 bytes) is larger than its memory size (4 bytes)";
    // Both segments are retyped, unlike the row with one stray section, so there is no flash data
    // at all and that is the reason expected.
    QTest::newRow("no loadable data")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[0].p_type = ph[1].p_type = PT_NOTE; })
        << "no loadable segment holds flash data (PT_LOAD with a file size above 0)";
    QTest::newRow("no program headers")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_phnum = 0; })
        << "no loadable segment holds flash data";
    // Without any bytes to go by, the name bad.elf that elfIsRefused() gives the file is what
    // makes this an ELF error.
    QTest::newRow("empty") << QByteArray() << "the file is empty: there is nothing to upload";
}

void TestFirmwareFormats::elfIsRefused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const QString path = write(QStringLiteral("bad.elf"), bytes);
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(firmware::NativePath::fromPath(path));
    const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::FirmwareFileError::Kind::Invalid);
    QCOMPARE(error->format, firmware::Format::Elf);
    // On a mismatch the message shows the whole reason received, which startsWith alone would
    // hide.
    QVERIFY2(error->reason.startsWith(reason), qPrintable(error->reason));
    // Unlike the reason, the line is compared whole, so it has to quote the path as written and
    // the full reason.
    QCOMPARE(error->line, QStringLiteral("ERROR: %1: %2").arg(path, error->reason));
}

// The seven fixtures that elfMatchesObjcopy loads. A file that is refused when complete would
// prove nothing when cut.
void TestFirmwareFormats::elfCutAnywhereIsRefused_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name : {"avr_blink.elf", "avr_boot_gap.elf", "avr_fuses.elf", "cortex_m.elf",
                             "cortex_m_be.elf", "cortex_m_vaddr.elf", "cortex_m_one_segment.elf"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Every part the reader uses lies inside the file, so no cut of it loads, wherever it falls.
void TestFirmwareFormats::elfCutAnywhereIsRefused()
{
    QFETCH(QString, name);
    const QByteArray elf = dataFile(name);
    // Stops one short of the full size, since the complete file does load. For cortex_m.elf that
    // makes 1464 parses, of 0 to 1463 bytes.
    for (int size = 0; size < elf.size(); ++size) {
        // Parsed from memory, as writing a file for each length would be slow. The format is
        // given, so the first few prefixes, too short to hold the ELF magic number, are still
        // judged as ELF.
        const firmware::FirmwareResult result = firmware::parseFirmware(
            elf.constData(), std::size_t(size), firmware::Format::Elf, firmware::NameHint::Elf);
        QVERIFY2(std::holds_alternative<firmware::FirmwareError>(result),
                 qPrintable(QStringLiteral("the first %1 bytes of %2 load").arg(size).arg(name)));
    }
}

void TestFirmwareFormats::rawBinarySizes_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("reason"); // empty: it loads
    QTest::newRow("0 bytes") << 0 << "the file is empty: there is nothing to upload";
    QTest::newRow("1 byte") << 1 << QString();
    // Addresses 0x0000-0xFFFE. The next row is one byte longer and reaches 0xFFFF, the first
    // address outside the image.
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
    // The name selects the format here, as raw bytes carry no mark of their own.
    const QString path = write(QStringLiteral("image.bin"), bytes);
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(firmware::NativePath::fromPath(path));
    if (reason.isEmpty()) {
        const auto *loaded = std::get_if<firmware::LoadedFirmware>(&result);
        QVERIFY(loaded);
        QCOMPARE(loaded->format, firmware::Format::Binary);
        QCOMPARE(loaded->image, bytes);
        // A raw binary is one range starting at 0, with an inclusive end: 65535 bytes give
        // 0x0000-0xFFFE. The subtraction cannot go below 0, because the 0-byte row has a reason
        // and takes the other branch.
        QCOMPARE(rangeTexts(loaded->ranges),
                 QStringList{QString::fromStdString(firmware::rangeText(0, quint32(size - 1)))});
        QCOMPARE(firmware::loadedLines(path, *loaded).constFirst(),
                 QStringLiteral("Successfully parsed %1 (raw binary)").arg(path));
    } else {
        const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
        QVERIFY(error);
        QCOMPARE(error->format, firmware::Format::Binary);
        // Compared whole, not by its start as in the tables for ELF files and for the choice of
        // format.
        QCOMPARE(error->reason, reason);
    }
}

void TestFirmwareFormats::formatChosen_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    // Formats travel as int, so the enum needs no metatype declaration to be a column;
    // formatChosen() casts them back.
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
    // Content beats name: the ELF magic number decides in this row and the next, though the names
    // say otherwise.
    QTest::newRow("ELF named .bin") << "fw.bin" << elf << automatic << asElf << QString();
    QTest::newRow("ELF named .hex") << "fw.hex" << elf << automatic << asElf << QString();
    // Nothing in a raw image says what it is: its name does, even where its bytes look like
    // text; but the text of a HEX or S-record file would go to flash as text, however broken.
    const QString hexInBin =
        QStringLiteral("the file holds Intel HEX text, not raw image bytes: rename it to .hex");
    // The capitals check that the extension is matched without regard to case. The file counts as
    // a raw binary because of its name, so the refusal carries the Binary format.
    QTest::newRow("HEX text named .bin") << "fw.BIN" << hex << automatic << asBin << hexInBin;
    QByteArray badSum = hex;
    // Records end in CR LF, so the character before the first CR is the last digit of the first
    // record's checksum.
    const int sumDigit = badSum.indexOf("\r\n") - 1; // the first record's checksum
    // Whatever the digit was, the new one differs and is still a hex digit, so the checksum is
    // wrong while the line keeps the form of a record.
    badSum[sumDigit] = badSum.at(sumDigit) == '0' ? '1' : '0';
    const QByteArray noEof = hex.left(hex.indexOf(":00000001FF"));
    // Damage of the kinds that would make a strict HEX reader give up. Text like this must still
    // be recognised behind a .bin name, and all the variants get the same advice.
    const QList<QPair<const char *, QByteArray>> brokenHex = {
        {"a bad checksum", badSum},
        {"no end-of-file record", noEof},
        {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + hex},
        {"NUL padding", hex + QByteArray(200, '\0')},
        {"Ctrl+Z at the end", hex + '\x1A'},
        {"a comment line first", "# blink.hex, built 14:02\n" + hex},
        {"a comment line among the records",
         hex.left(hex.indexOf("\r\n") + 2) + "; (c) 2026\r\n" + hex.mid(hex.indexOf("\r\n") + 2)},
        {"text after the end-of-file record", hex + "made by build.sh\n"},
        {"two files run together", hex + hex},
        {"half a file", noEof.left(noEof.size() / 2)},
    };
    for (const auto &[what, text] : brokenHex)
        QTest::newRow(
            qPrintable(QStringLiteral("HEX text named .bin, %1").arg(QLatin1String(what))))
            << "fw.bin" << text << automatic << asBin << hexInBin;
    const QString srecInBin =
        QStringLiteral("the file holds Motorola S-record text, not raw image bytes");
    const QByteArray srec = "S00F000068656C6C6F202020202000003C\n"
                            "S11F00007C0802A6900100049421FFF07C6C1B787C8C23783C6000003863000026\n"
                            "S5030001FB\n"
                            "S9030000FC\n";
    QTest::newRow("S-record text named .bin")
        << "fw.bin" << srec << automatic << asBin << srecInBin;
    // The first record and its line feed take 35 bytes, so 60 end inside the second one. The line
    // ends are converted after the cut.
    QTest::newRow("S-record text named .bin, cut short, CR LF")
        << "fw.bin" << QByteArray(srec.left(60)).replace("\n", "\r\n") << automatic << asBin
        << srecInBin;
    // A raw image is not text, or its text is not records.
    QByteArray colonThenCode = rampImage(64);
    // Begins like a HEX record, but the ramp's bytes after it are not text, so the file has to
    // load as raw bytes.
    colonThenCode.prepend(":10");
    QTest::newRow("raw binary that starts with ':' and hex digits, then bytes")
        << "fw.bin" << colonThenCode << automatic << asBin << QString();
    QTest::newRow("raw binary of text that is not records")
        << "fw.bin" << QByteArray("Serial 1234: ok\n:10 and more\n") << automatic << asBin
        << QString();
    // Here the hex digits are followed by words on the same line, so the line as a whole is no
    // record.
    QTest::newRow("raw binary of text, a first line that only starts like a record")
        << "fw.bin" << QByteArray(":10000000 starts here\n") << automatic << asBin << QString();
    // Auto as the expected format means that no reader took the file: the content shows no known
    // format and .dat names none.
    QTest::newRow("neither, and no .bin name")
        << "fw.dat" << rampImage(40) << automatic << automatic
        << "not an Intel HEX, ELF or raw binary (.bin) file";
    QTest::newRow("not HEX text named .hex: the HEX parser says why")
        << "fw.hex" << QByteArray("10000000\n") << automatic << asHex
        << "line 1: missing ':' at start of record";
    QTest::newRow("empty, no name: the HEX parser says why")
        << "fw" << QByteArray() << automatic << asHex << "line 1: file is empty (no records)";
    // The same empty content as the row before, but the name picks the ELF reader and with it
    // another message.
    QTest::newRow("empty, named .elf") << "fw.elf" << QByteArray() << automatic << asElf
                                       << "the file is empty: there is nothing to upload";
    // An explicit format overrides both content and name. With bin it also turns off the check for
    // HEX and S-record text, so the rows refused above under automatic choice load here.
    QTest::newRow("told bin: HEX text as bytes") << "fw.hex" << hex << asBin << asBin << QString();
    QTest::newRow("told bin: HEX text named .bin as bytes")
        << "fw.bin" << hex << asBin << asBin << QString();
    QTest::newRow("told bin: broken HEX text named .bin as bytes")
        << "fw.bin" << hex + QByteArray(200, '\0') << asBin << asBin << QString();
    QTest::newRow("told bin: S-record text named .bin as bytes")
        << "fw.bin" << srec << asBin << asBin << QString();
    // What follows the end-of-file record is no part of a HEX file a toolchain writes.
    QTest::newRow("told hex: NUL padding")
        << "fw.bin" << hex + QByteArray(200, '\0') << asHex << asHex
        << "line 5: text after the end-of-file record (type 01), starting with (byte 0x00)";
    QTest::newRow("told hex: Ctrl+Z at the end")
        << "fw.bin" << hex + '\x1A' << asHex << asHex
        << "line 5: text after the end-of-file record (type 01), starting with (byte 0x1A)";
    QTest::newRow("told hex: text after the end-of-file record")
        << "fw.bin" << hex + "made by build.sh\n"
        << asHex << asHex
        << "line 5: text after the end-of-file record (type 01), starting with 'm'";
    QTest::newRow("told elf: HEX text")
        << "fw.elf" << hex << asElf << asElf << "not an ELF file (no ELF magic number)";
    // The opposite of automatic choice: neither the magic number nor the name leads back to the
    // ELF reader once hex is requested.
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
    // The requested format goes in explicitly, Auto included, so the rows cover the automatic
    // choice and the forced ones through the same call.
    const firmware::FirmwareFileResult result = firmware::readFirmwareFile(
        firmware::NativePath::fromPath(path), firmware::Format(requested));
    if (reason.isEmpty()) {
        const auto *loaded = std::get_if<firmware::LoadedFirmware>(&result);
        QVERIFY2(loaded, qPrintable(whyNot(result)));
        QCOMPARE(loaded->format, firmware::Format(format));
    } else {
        const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
        QVERIFY(error);
        // Checked on refusal too: it shows which reader turned the file down, or Auto when none
        // claimed it.
        QCOMPARE(error->format, firmware::Format(format));
        QVERIFY2(error->reason.startsWith(reason), qPrintable(error->reason));
    }
}

// The expected texts are built from the functions the program itself uses, so adding a format or
// an extension fails these rows until the documents follow.
void TestFirmwareFormats::documentsNameTheFormats_data()
{
    // Files that cannot read the format table say what it says.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    const QString list = QString::fromStdString(firmware::formatList(false));
    const QString unknown = QString::fromStdString(firmware::unknownFormat());
    QString globs;
    // namePatterns() gives the patterns separated by spaces. Each becomes one glob element
    // followed by a space, because simplified() leaves one space where the XML has a line break
    // and indentation.
    for (const QString &pattern :
         QString::fromStdString(firmware::namePatterns(firmware::Format::Hex)).split(' '))
        globs += QStringLiteral("<glob pattern=\"%1\"/> ").arg(pattern);
    // The text runs from the sub-class element to the closing tag with nothing else between, so a
    // missing, extra or reordered pattern fails.
    QTest::newRow("MIME type: the Intel HEX names, all of them")
        << "resources/desktop/vantrel-mime.xml"
        << QStringLiteral("<sub-class-of type=\"text/plain\"/> ") + globs + "</mime-type>";
    QTest::newRow("AppStream summary") << "resources/desktop/org.morwick.vantrel.metainfo.xml.in"
                                       << "Upload " + list + " firmware";
    QTest::newRow("vantrel(1): the file dialog")
        << "resources/desktop/vantrel.1.in"
        << QStringLiteral("Firmware (%1)")
               .arg(QString::fromStdString(firmware::namePatterns(firmware::Format::Auto)));
    QTest::newRow("vantrel(1): the formats") << "resources/desktop/vantrel.1.in"
                                             << "a firmware file (" + list + ")";
    QTest::newRow("vantrel(1): a file of none of them")
        << "resources/desktop/vantrel.1.in" << '"' + unknown + '"';
    // The quotes and spaces belong to the man page's source, where the keywords stand as arguments
    // of a macro, so they have to match as well.
    QTest::newRow("vantrel-cli(1): --format")
        << "resources/desktop/vantrel-cli.1.in"
        << QStringLiteral("[ --format \" \" %1 ]")
               .arg(QString::fromStdString(firmware::keywordList(" | ", " | ")));
    QTest::newRow("vantrel-cli(1): a file of none of them")
        << "resources/desktop/vantrel-cli.1.in" << '"' + unknown + '"';
}

void TestFirmwareFormats::documentsNameTheFormats()
{
    QFETCH(QString, file);
    QFETCH(QString, text);
    // Read from the source tree, so the .in templates are checked before the build fills them in.
    QFile in(QStringLiteral(VANTREL_SOURCE_DIR "/") + file);
    QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(in.errorString()));
    // As a reader sees it: roff's escaped minus and line breaks do not count.
    const QString content = QString::fromUtf8(in.readAll())
                                .replace(QStringLiteral("\\-"), QStringLiteral("-"))
                                .simplified();
    // simplified() has reduced each run of white space to one space, so the expected texts must be
    // written with single spaces, however the document wraps its lines.
    QVERIFY2(content.contains(text), qPrintable(text));
}

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFirmwareFormats)
#include "tst_firmwareformats.moc"
