// SPDX-License-Identifier: MIT
// vantrel-cli run as a program, against the virtual bootloader: the child process inherits
// umockdev's preload and testbed from this test, so it drives the real libusb on the same
// virtual devices the test plugs, unplugs and examines.
#include "cliprocess.h"
#include "devicerecord.h"
#include "elffiles.h"
#include "hexfiles.h"
#include "rawprocess.h"
#include "testdata.h"
#include "virtualbootloader.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <memory>

using Event = VirtualBootloader::Event;
using Fault = VirtualBootloader::Fault;

namespace {

// These texts are compared letter for letter with whole output lines, so a change of wording in
// the program needs the same change here.
const QString kStarting = QStringLiteral("Starting Application...");
const QString kFound = QStringLiteral("Found USB Device!");
const QString kGone = QStringLiteral("USB Device disconnected");
const QString kNotFound = QStringLiteral("Could not find device, check your permissions?");
// The same sentence turns up on two streams: upload prints it on standard error as the reason for
// its failure, probe prints it on standard output because there it is the answer asked for. kBusy
// is used in the same two ways.
const QString kNoBoard = QStringLiteral("No board is attached: no 03EB:2067 device in its "
                                        "bootloader was found; put the board into its bootloader "
                                        "(usually: press reset) and check the cable");
const QString kBusy = QStringLiteral("USB Device found but not ready (interface busy, "
                                     "LIBUSB_ERROR_BUSY): another program holds it; close that "
                                     "program");
const QString kNothingUploaded = QStringLiteral("device not ready, nothing was uploaded");
const QString kUploadFailed = QStringLiteral("upload failed, the application was not started");
// The line after a failed block: which of how many, and what to do.
const QString kFailedAt = QStringLiteral(
    "Upload failed at block %1 of %2, the application was not started: put the board into its "
    "bootloader again (usually: press reset) and upload again; if it fails again, try another "
    "cable or port");
// Only the start of the line: which block the signal stops depends on timing, so the tests using
// this match a prefix and leave the block number open.
const QString kInterruptedAt = QStringLiteral("ERROR: Upload interrupted before block [");

// A message of vantrel-cli's own on standard error, about the device `tag` names with --all.
QString own(const QString &text, const QString &tag = QString())
{
    // The tag follows the program name here, as in "vantrel-cli: [002/005, port 2-5] upload
    // failed, ...", while lines without the program name begin with the tag itself.
    return QStringLiteral("vantrel-cli: ") + tag + text;
}

// What a terminal shows for `raw`: carriage return, erase to end of line (ESC [ K) and new
// line are obeyed; `pending` gets what is left on the last, unfinished line.
QStringList screenLines(const QByteArray &raw, QByteArray *pending)
{
    // `column` stays between 0 and the length of `current`: a carriage return sets it to 0,
    // erasing cuts the text at it, and writing moves both on together. That is why appending puts
    // a character exactly at the column. For example "[#", carriage return, ESC [ K, "[##" leaves
    // "[##" pending and no finished line.
    QStringList lines;
    QByteArray current;
    int column = 0;
    for (int i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        // A carriage return moves without erasing, so "abc", carriage return, "X" reads "Xbc".
        // Progress text that was not erased therefore shows up as rubbish in the line that follows
        // it.
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            // The whole of `current` is taken, not just the part before the column. A terminal
            // sends CR LF, so the column is already back at 0 when the line feed comes.
            lines << QString::fromLocal8Bit(current);
            current.clear();
            // mid() gives fewer than three bytes near the end of the output, so an escape sequence
            // cut off there fails the comparison without reading past the end, and counts as
            // ordinary characters.
            column = 0;
        } else if (raw.mid(i, 3) == "\x1b[K") {
            current.truncate(column);
            // Two steps here and one from the loop pass over the three bytes of the sequence.
            i += 2;
        } else {
            // Columns are counted in bytes, which equals characters only for single-byte text such
            // as the ASCII lines the terminal test prints.
            if (column < current.size())
                current[column] = c;
            else
                current.append(c);
            ++column;
        }
    }
    *pending = current;
    return lines;
}

// Only printable ASCII and line ends: what a log file or a CI console should get.
bool isPlainText(const QByteArray &text)
{
    // ESC (0x1B), carriage return and tab lie below 0x20 and fail. Bytes from 0x80 up fail
    // whichever way char is signed: as negative numbers they are below 0x20, as positive ones not
    // below 0x7F. Empty text passes, so callers also check that something was printed.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
}

} // namespace

// Qt Test calls the private slots as tests, once per row where a slot of the same name ending in
// _data gives rows, with init() before and cleanup() after every row. Most tests follow one order:
// set up the virtual device, write the firmware file, launch the child, wait for it with finish(),
// then look at its lines and at what the device recorded. The helpers below are not slots, so they
// are not run as tests.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void uploadIsByteExact_data();
    void uploadIsByteExact();
    void uploadWithoutDevice();
    void badFileTouchesNoDevice_data();
    void badFileTouchesNoDevice();
    void standardInput_data();
    void standardInput();
    void fileNameNotUtf8_data();
    void fileNameNotUtf8();
    void waitUploadsToDevicePluggedLater();
    void waitGivesUpOnTimeWithReason_data();
    void waitGivesUpOnTimeWithReason();
    void notReadyReasons_data();
    void notReadyReasons();
    void signalEndsTheCommand_data();
    void signalEndsTheCommand();
    void allDevices_data();
    void allDevices();
    void probe_data();
    void probe();
    void probeWatchReportsArrivalAndDeparture();
    void info_data();
    void info();
    void formats_data();
    void formats();
    void infoNamesTheBadLine_data();
    void infoNamesTheBadLine();
    void outputWithoutTerminalIsPlain();
    void terminalRedrawsProgressInPlace();
    void noEscapesForDumbTerminal_data();
    void noEscapesForDumbTerminal();
    void outputErrors_data();
    void outputErrors();
    void readerLeavingEndsWatchQuietly();
    void quiet_data();
    void quiet();
    void json_data();
    void json();
    void badUsage_data();
    void badUsage();
    void versionNamesTheProgram_data();
    void versionNamesTheProgram();
    void manPageHasEveryOptionOfTheHelp();

private:
    // The ending of the name matters as much as the content: without --format, HEX text is loaded
    // from fw.hex but refused from fw.bin.
    QString writeHex(const QByteArray &image, const QString &name = QStringLiteral("fw.hex"));
    QString writeText(const QByteArray &text, const QString &name);
    // The loader's lines; `format` names a format other than Intel HEX, `notes` come between.
    static QStringList loadLines(const QString &path, int size, const QString &format = QString(),
                                 const QStringList &notes = {});
    static void compareUploadOutput(const QStringList &lines, const QString &path, int size,
                                    const QString &prefix = QString());

    // One folder for the whole run, so files of earlier rows are still there in later ones. A row
    // that needs a missing file must use a name that no test writes.
    QTemporaryDir dir;
    // Made anew for every row, so latency, faults, busy interfaces and recorded events do not
    // carry over from one test to the next.
    std::unique_ptr<VirtualBootloader> vdev;
};

void TestCli::init()
{
    // Before any child starts: the child finds the testbed through the environment.
    vdev = std::make_unique<VirtualBootloader>();
}

void TestCli::cleanup()
{
    // Needed although init() assigns a new object: make_unique builds the new bootloader before
    // the assignment destroys the old one, so without this reset two of them would exist at once.
    vdev.reset();
}

QString TestCli::writeText(const QByteArray &text, const QString &name)
{
    // Truncating lets rows reuse a name with shorter content. The file is closed when `file` goes
    // out of scope on return, so the bytes are on disk before a caller launches the child. A
    // failed write aborts the whole run, as no test could mean anything after it.
    const QString p = dir.filePath(name);
    QFile file(p);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(p));
    return p;
}

QString TestCli::writeHex(const QByteArray &image, const QString &name)
{
    return writeText(hexText(image), name);
}

QStringList TestCli::loadLines(const QString &path, int size, const QString &format,
                               const QStringList &notes)
{
    // Intel HEX is the format the parsed line does not name. Others follow the path in
    // parentheses, as in "fw.elf (ELF)".
    const QString parsed = format.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(format);
    // The percentage is of 65536 bytes and rounded down by integer division: 30000 bytes give
    // 3000000 / 65536 = 45, and even the largest image, 65535 bytes, gives 99, not 100. Notes
    // stand between the parsed line and the size line.
    return QStringList{QStringLiteral("Opening filestream: ") + path,
                       QStringLiteral("Successfully parsed ") + path + parsed} +
           notes +
           QStringList{QStringLiteral("Firmware image is: %1 bytes | %2% usage")
                           .arg(size)
                           .arg(size * 100 / 65536)};
}

namespace {
QString sha256Line(const QByteArray &image)
{
    // The hash is taken over the bytes the file loads to, not over the file itself, so a HEX file
    // and an ELF file of the same program have the same one.
    return QStringLiteral("SHA-256: ") +
           QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
}

// The note expected for avr_fuses.elf. The byte counts belong to that file's contents, so making
// the file anew with other fuse or EEPROM data changes this text too.
const QString kFuseNote = QStringLiteral(
    "EEPROM and fuse data left out: 16 bytes at 0x810000 (EEPROM), 3 bytes at 0x820000 (fuses), "
    "1 byte at 0x830000 (lock bits), 3 bytes at 0x840000 (signature)");
} // namespace

// The loader's three lines, then the worker's two, as the window's console shows them.
void TestCli::compareUploadOutput(const QStringList &lines, const QString &path, int size,
                                  const QString &prefix)
{
    // A failed check in here marks the test as failed but returns only from this helper; the
    // calling test goes on with its next line. The loader's lines have no prefix even with --all,
    // since the file is read once for all devices.
    QCOMPARE(lines.mid(0, 3), loadLines(path, size));
    // The count is checked before at(3) and at(4), which must not be called with an index past the
    // end.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(3), prefix + kStarting);
    // The prefix is escaped because its square brackets would otherwise be read as a character
    // class. Blocks are 256 bytes with the last one counted in full: 300 bytes give 555 / 256 = 2,
    // and 4096 give 4351 / 256 = 16. The time varies from run to run, so only its form with two
    // decimals is checked.
    const QRegularExpression summary(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(prefix) +
        QStringLiteral("Uploaded %1 bytes in %2 blocks in \\d+\\.\\d\\d s")
            .arg(size)
            .arg((size + 255) / 256)));
    QVERIFY2(summary.match(lines.at(4)).hasMatch(), qPrintable(lines.at(4)));
}

void TestCli::uploadIsByteExact_data()
{
    // The sizes are the edges of splitting into blocks: 300 is 256 + 44, 4096 is exactly 16 blocks
    // with no remainder, and 65535 is 255 full blocks and a last one of 255 bytes, 256 in all.
    QTest::addColumn<int>("size");
    QTest::newRow("one partial block") << 300;
    QTest::newRow("block multiple") << 4096;
    QTest::newRow("largest image") << 65535;
}

void TestCli::uploadIsByteExact()
{
    QFETCH(int, size);
    vdev->addDevice();
    const QByteArray image = rampImage(size, 4);
    const QString path = writeHex(image);

    Cli cli;
    cli.launch({QStringLiteral("upload"), path});
    QCOMPARE(cli.finish(), 0);
    compareUploadOutput(cli.outLines(), path, size);
    QCOMPARE(cli.errLines(), QStringList());
    // The expected list holds the data blocks in order and the start report after them, so a lost,
    // repeated or swapped block fails here, as does a missing start.
    QCOMPARE(receivedData(*vdev), expectedReports(image));
    // One release and no second handle open at the same time: the device was claimed for this one
    // upload and then given back.
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(), 1);
    QCOMPARE(vdev->maxConcurrentOpens(), 1);
}

void TestCli::uploadWithoutDevice()
{
    // No device is added, yet the file is loaded and its three lines are printed before the search
    // for a device fails.
    const QString path = writeHex(rampImage(100));
    Cli cli;
    cli.launch({QStringLiteral("upload"), path});
    // The tests use one status per kind of failure: 69 for no usable device, 65 for content that
    // is refused, 66 for a file that cannot be read, 74 for a failed upload or failed output, 64
    // for wrong usage.
    QCOMPARE(cli.finish(), 69);
    QCOMPARE(cli.outLines(), loadLines(path, 100));
    QCOMPARE(cli.errLines(), (QStringList{kNotFound, kNoBoard, own(kNothingUploaded)}));
}

void TestCli::badFileTouchesNoDevice_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error"); // after "vantrel-cli: PATH: "
    QList<QByteArray> records = hexText(rampImage(48)).split('\n');
    records[2][9] = records[2][9] == '0' ? '1' : '0'; // first data digit of line 3
    const QByteArray badSum = records.join('\n');
    QTest::newRow("checksum wrong on line 3")
        << badSum << "bad.hex" << 65 << QStringLiteral("line 3: checksum mismatch (expected 0x");
    // Nothing but the start report would go out, and pass for a good upload.
    QTest::newRow("no data records") << QByteArray(":00000001FF\n") << "empty.hex" << 65
                                     << QStringLiteral("line 1: no data records");
    // Empty text tells the test to write nothing, so the path leads to a file that does not exist.
    QTest::newRow("missing file") << QByteArray() << "absent.hex" << 66
                                  << QStringLiteral("No such file or directory");
    // "." in the test's folder is the folder itself. The expected error is empty, so only the
    // program name and the path at the start of the line are checked.
    QTest::newRow("a directory") << QByteArray() << "." << 66 << QString();
    // Files a slip in a build gives, which would otherwise put a plainly wrong image on the board.
    const QString forThisComputer =
        QStringLiteral("a program for " VANTREL_HOST_MACHINE ", not firmware for the board");
    // The macro has to give an absolute path: a name that begins with a slash is used as it
    // stands, any other is looked for in the test's folder.
    QTest::newRow("a program for this computer, built by its compiler")
        << QByteArray() << VANTREL_HOST_PROGRAM << 65 << forThisComputer;
    QTest::newRow("/bin/true") << QByteArray() << "/bin/true" << 65 << forThisComputer;
    QTest::newRow("an object file")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_type = ET_REL; }) << "blink.o" << 65
        << QStringLiteral("an object file for AVR, not firmware for the board");
    // An Elf32_Phdr takes 32 bytes, so a table said to have entries of 40 cannot be read with that
    // layout.
    QTest::newRow("program header entries of another size")
        << blinkWith([](Elf32_Ehdr &h, Elf32_Phdr *) { h.e_phentsize = 40; }) << "blink.elf" << 65
        << QStringLiteral("the program header table declares entries of 40 bytes");
    // The physical address of the second segment is what places its data. 0x900000 is none of the
    // areas that are left out with a note, as EEPROM and fuses are, so the whole file is refused.
    QTest::newRow("AVR data at 0x900000")
        << blinkWith([](Elf32_Ehdr &, Elf32_Phdr *ph) { ph[1].p_paddr = 0x900000; }) << "blink.elf"
        << 65 << QStringLiteral("section .data: data at 0x900000-0x900013");
    // Only the command line has --format bin, and only it names it.
    const QString hexInBin =
        QStringLiteral("the file holds Intel HEX text, not raw image bytes: rename it to .hex, "
                       "or pass --format bin to send the text as bytes");
    const QByteArray hex = hexText(rampImage(48));
    QTest::newRow("HEX text named .bin") << hex << "fw.bin" << 65 << hexInBin;
    // Cuts the text just before its last record: the content must still be recognised as HEX when
    // the record that ends such a file is missing.
    QTest::newRow("HEX text named .bin, no end-of-file record")
        << hex.left(hex.indexOf(":00000001FF")) << "fw.bin" << 65 << hexInBin;
    QTest::newRow("HEX text named .bin, NUL padding")
        << hex + QByteArray(100, '\0') << "fw.bin" << 65 << hexInBin;
    QTest::newRow("HEX text named .bin, a byte order mark")
        << "\xEF\xBB\xBF" + hex << "fw.bin" << 65 << hexInBin;
    QTest::newRow("S-record text named .bin")
        << QByteArray("S00600004844521B\nS1130000285F245F2212226A000424290008237C2A\n") << "fw.bin"
        << 65
        << QStringLiteral("the file holds Motorola S-record text, not raw image bytes: write the "
                          "build's output as Intel HEX (objcopy -O ihex), ELF or a raw binary "
                          "instead, or pass --format bin to send the text as bytes");
    // Whatever of the image is still there, a file cut short is not what the linker wrote.
    const QByteArray cortex = dataFile(QStringLiteral("cortex_m.elf"));
    // The uncut file ends with its section header table: 0x0400 is 1024, and 11 entries of 40
    // bytes take 440, which makes 1464. One byte less gives the 1463 in the message.
    QTest::newRow("ELF file cut 1 byte short")
        << cortex.chopped(1) << "fw.elf" << 65
        << QStringLiteral("the section header table (11 entries of 40 bytes at file offset "
                          "0x0400) goes past the end of the file (1463 bytes): the file is "
                          "truncated");
    // Keeps offsets 0 to 0x141, so every byte to be loaded is there and only the table at 0x0400
    // is gone. The file must be refused all the same.
    QTest::newRow("ELF file cut after its last loaded byte")
        << cortex.left(0x142) << "fw.elf" << 65
        << QStringLiteral("the section header table (11 entries of 40 bytes at file offset "
                          "0x0400) goes past");
    QTest::newRow("ELF file without section headers")
        << dataFile(QStringLiteral("cortex_m_nosections.elf")) << "fw.elf" << 65
        << QStringLiteral("the file has no section headers");
    QTest::newRow("HEX file with text after its end-of-file record")
        << hex + "\x1A"
        << "fw.hex" << 65 << QStringLiteral("line 5: text after the end-of-file record (type 01)");
}

void TestCli::badFileTouchesNoDevice()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, name);
    QFETCH(int, status);
    QFETCH(QString, error);
    // The device is attached and free, so the empty list of open events at the end shows that the
    // command left it alone, not that there was nothing to open.
    vdev->addDevice();
    // A name with a leading slash is an existing file of the system, empty text means that no file
    // is written, and anything else is written to the test's folder first.
    const QString path = name.startsWith(QLatin1Char('/')) ? name
                         : text.isEmpty()                  ? dir.filePath(name)
                                                           : writeText(text, name);
    Cli cli;
    cli.launch({QStringLiteral("upload"), path});
    QCOMPARE(cli.finish(), status);
    // Nothing after the opening line: a refused file gets no "Successfully parsed" and no size.
    QCOMPARE(cli.outLines(), QStringList{QStringLiteral("Opening filestream: ") + path});
    QCOMPARE(cli.errLines().size(), 1);
    const QString line = cli.errLines().first();
    // Both arguments go in with one arg() call, so a percent sign in the path is not taken for a
    // place to fill. Only the start is compared, as some rows give just the part of the message
    // that is fixed.
    QVERIFY2(line.startsWith(QStringLiteral("vantrel-cli: %1: %2").arg(path, error)),
             qPrintable(line));
    QVERIFY(vdev->events(Event::Type::Opened).isEmpty());
}

void TestCli::standardInput_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("input"); // a file name in the test's folder, or a device file
    QTest::addColumn<int>("status");
    QTest::newRow("info") << "info"
                          << "fw.hex" << 0;
    QTest::newRow("upload") << "upload"
                            << "fw.hex" << 0;
    // Never ends: the bound on files holds for a stream too.
    QTest::newRow("endless input") << "info"
                                   << "/dev/zero" << 65;
}

void TestCli::standardInput()
{
    QFETCH(QString, command);
    QFETCH(QString, input);
    QFETCH(int, status);
    vdev->addDevice();
    // 700 bytes are three blocks, the last one partial, so the stream is tested past its first
    // block.
    const QByteArray image = rampImage(700, 9);
    // A device file is used in place, any other name is written as HEX text first. The child gets
    // it as standard input and sees only "-" on its command line.
    const QString file = input.startsWith(QLatin1Char('/')) ? input : writeHex(image, input);

    Cli cli;
    cli.setStandardInputFile(file);
    cli.launch({command, QStringLiteral("-")});
    QCOMPARE(cli.finish(), status);
    const QString name = QStringLiteral("standard input");
    if (status != 0) {
        QCOMPARE(cli.outLines(), QStringList{QStringLiteral("Opening filestream: ") + name});
        // The limit in the message, 67108864 bytes, is 64 MiB. /dev/zero has no end, so the child
        // has to stop reading by itself for finish() to return in time.
        QCOMPARE(cli.errLines(),
                 QStringList{QStringLiteral("vantrel-cli: standard input: file is too large to be "
                                            "a firmware file (more than 67108864 bytes)")});
        return;
    }
    QCOMPARE(cli.outLines().mid(0, 3), loadLines(name, image.size()));
    QCOMPARE(cli.errLines(), QStringList());
    if (command == QLatin1String("upload"))
        QCOMPARE(receivedData(*vdev), expectedReports(image));
    else
        QCOMPARE(cli.outLines().constLast(),
                 QStringLiteral("SHA-256: ") +
                     QString::fromLatin1(
                         QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
}

void TestCli::fileNameNotUtf8_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("exists");
    QTest::newRow("info") << "info" << true;
    QTest::newRow("upload") << "upload" << true;
    QTest::newRow("followed by auto") << "auto" << true;
    QTest::newRow("missing file") << "info" << false;
}

void TestCli::fileNameNotUtf8()
{
    // The name goes to the child as raw bytes and comes back in messages as text, with the byte
    // that is no UTF-8 written as an escape. The test needs both forms: `name` for the file system
    // and the command line, `shown` for the output.
    QFETCH(QString, command);
    QFETCH(bool, exists);
    vdev->addDevice();
    // A name of bytes, as Linux has it: 0xFF is no UTF-8 at all.
    const QByteArray name = QFile::encodeName(dir.path()) + "/fw\xFF.hex";
    // The doubled backslash stands for one, so the expected name shows the four characters \xFF
    // where the file name has a single byte.
    const QString shown = dir.path() + QStringLiteral("/fw\\xFF.hex");
    const QByteArray image = rampImage(600, 2);
    if (exists) {
        const QByteArray text = hexText(image);
        // Plain POSIX calls, because a QFile name passes through QString, which cannot be relied
        // on to carry the byte 0xFF to the file system unchanged.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, text.constData(), std::size_t(text.size())), ssize_t(text.size()));
        ::close(fd);
    } else {
        ::unlink(name.constData());
    }

    Cli cli;
    // The arguments stay byte arrays up to launchRaw() for the same reason: a QStringList would
    // have to decode the name.
    QList<QByteArray> args{command.toLatin1(), name};
    // With a count of one the command ends by itself after its upload, which the wait for status 0
    // below depends on.
    if (command == QLatin1String("auto"))
        args << "--count=1";
    cli.launchRaw(args);
    if (!exists) {
        QCOMPARE(cli.finish(), 66);
        QCOMPARE(cli.errLines(), QStringList{own(shown + QStringLiteral(": No such file or "
                                                                        "directory"))});
        return;
    }
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(cli.errLines(), QStringList());
    QCOMPARE(cli.outLines().mid(0, 3), loadLines(shown, image.size()));
    // Only upload is held to the exact five lines. For auto the loader's lines and the bytes on
    // the device are compared, and for info no device data is expected.
    if (command == QLatin1String("upload"))
        compareUploadOutput(cli.outLines(), shown, image.size());
    if (command != QLatin1String("info"))
        QCOMPARE(receivedData(*vdev), expectedReports(image));
}

void TestCli::waitUploadsToDevicePluggedLater()
{
    vdev->addDevice();
    // Lets a second claim through instead of refusing it, so an overlap would show.
    vdev->setSharedInterface(true);
    // Added and then unplugged, the device is known to the testbed but absent when the child
    // starts, so plug() can bring it in later.
    vdev->unplug();
    const QByteArray image = rampImage(3000, 1);
    const QString path = writeHex(image);

    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--wait=20"), path});
    // Waiting for this line makes sure the child has looked for a device and found none before the
    // test plugs one in.
    QVERIFY(cli.waitForOut(QStringLiteral("Waiting for a device")));
    QTest::qWait(1500); // a probe or two find nothing
    QVERIFY(cli.state() == QProcess::Running);
    vdev->plug();
    QCOMPARE(cli.finish(), 0);

    const QStringList lines = cli.outLines();
    // Index 0 to 2 are the loader's lines, 3 says that it waits, 4 says that the device was found.
    // Taking out 3 and 4 leaves the five lines of a plain upload.
    QCOMPARE(lines.indexOf(kFound), 4);
    compareUploadOutput(lines.mid(0, 3) + lines.mid(5), path, image.size());
    QCOMPARE(receivedData(*vdev), expectedReports(image));
    // The probe had released the device before the upload claimed it. (Opens are no measure
    // here: the device sees a close a little after the host made it.)
    QVERIFY(!vdev->claimsOverlapped());
}

void TestCli::waitGivesUpOnTimeWithReason_data()
{
    QTest::addColumn<bool>("busy"); // a device is attached but another program holds it
    QTest::addColumn<QString>("reason");
    QTest::newRow("no device") << false << kNoBoard;
    QTest::newRow("device busy") << true << kBusy;
}

void TestCli::waitGivesUpOnTimeWithReason()
{
    QFETCH(bool, busy);
    QFETCH(QString, reason);
    if (busy) {
        vdev->addDevice();
        vdev->setInterfaceBusy(true);
    }
    const QString path = writeHex(rampImage(10));
    // Two clocks, because the test cannot see exactly when the child's own second begins. This one
    // starts before the child does, so it must show at least 1000 ms. The other starts after the
    // child has said that it waits, so it can only measure too little, which suits an upper limit.
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--wait=1"), path});
    QVERIFY(cli.waitForOut(QStringLiteral("Waiting for a device")));
    QElapsedTimer sinceWaiting; // starts after the child began waiting
    sinceWaiting.start();
    QCOMPARE(cli.finish(), 69);
    const qint64 waited = sinceWaiting.elapsed();
    QVERIFY2(sinceLaunch.elapsed() >= 1000, qPrintable(QString::number(sinceLaunch.elapsed())));
    // Before the second probe would come: a deadline checked only when a once-a-second probe
    // comes back ends after 2 s. (Room below that for a loaded machine: 1.65 s has been seen
    // with other builds running.)
    QVERIFY2(waited < 1800, qPrintable(QString::number(waited)));
    // The reason tells an absent device from a busy one; giving up after the time limit must not
    // hide which of the two it was.
    QCOMPARE(cli.errLines(),
             (QStringList{own(QStringLiteral("no device became ready within 1 s")), reason}));
    QVERIFY(vdev->reports().isEmpty());
}

void TestCli::notReadyReasons_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("busy"); // else no device at all
    QTest::addColumn<QStringList>("errors");
    // How --all names the only device: bus and address in three digits each, then the port path.
    const QString at = QStringLiteral("[001/002, port 1-2] ");
    const QString claim =
        QStringLiteral("ERROR: Could not claim USB interface (LIBUSB_ERROR_BUSY)");
    // Three lines in order: the step that failed with its error name, what to do about it, and
    // what that means for the command.
    QTest::newRow("upload, device busy")
        << QStringList() << true << QStringList{claim, kBusy, own(kNothingUploaded)};
    QTest::newRow("all, device busy")
        << QStringList{QStringLiteral("--all")} << true
        << QStringList{at + claim, at + kBusy, own(kNothingUploaded, at)};
    // With no device there is nothing to tag, and the closing line about nothing being uploaded is
    // not printed, unlike for an upload without --all.
    QTest::newRow("all, no device")
        << QStringList{QStringLiteral("--all")} << false << QStringList{kNotFound, kNoBoard};
}

void TestCli::notReadyReasons()
{
    QFETCH(QStringList, options);
    QFETCH(bool, busy);
    QFETCH(QStringList, errors);
    if (busy) {
        vdev->addDevice();
        vdev->setInterfaceBusy(true);
    }
    Cli cli;
    cli.launch(QStringList{QStringLiteral("upload")} + options +
               QStringList{writeHex(rampImage(10))});
    QCOMPARE(cli.finish(), 69);
    QCOMPARE(cli.errLines(), errors);
    QVERIFY(vdev->reports().isEmpty());
}

void TestCli::signalEndsTheCommand_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("line"); // the one line on standard error (the start of it)
    QTest::newRow("SIGINT during upload") << SIGINT << "upload" << kInterruptedAt;
    QTest::newRow("SIGTERM during upload") << SIGTERM << "upload" << kInterruptedAt;
    QTest::newRow("SIGHUP during upload") << SIGHUP << "upload" << kInterruptedAt;
    // Block numbers in these messages count from 0, so [2] is the third and last block of the
    // 700-byte image used for this row.
    QTest::newRow("SIGTERM during the last block")
        << SIGTERM << "last block"
        << "ERROR: Upload interrupted after the last block [2], before the start report, the "
           "application was not started";
    QTest::newRow("SIGINT while waiting")
        << SIGINT << "wait"
        << "vantrel-cli: interrupted while waiting for a device (SIGINT)";
    QTest::newRow("SIGTERM while waiting")
        << SIGTERM << "wait"
        << "vantrel-cli: interrupted while waiting for a device (SIGTERM)";
    QTest::newRow("SIGINT while watching") << SIGINT << "watch"
                                           << "vantrel-cli: stopped watching (SIGINT)";
    QTest::newRow("SIGHUP while watching") << SIGHUP << "watch"
                                           << "vantrel-cli: stopped watching (SIGHUP)";
}

void TestCli::signalEndsTheCommand()
{
    QFETCH(int, signal);
    QFETCH(QString, phase);
    QFETCH(QString, line);
    const bool lastBlock = phase == QLatin1String("last block");
    // 65535 bytes make 256 blocks, so a signal sent after the third still finds most of the upload
    // ahead. 700 bytes make 3 blocks, so the same wait for three reports ends on the last one.
    const QByteArray image = rampImage(lastBlock ? 700 : 65535); // 3 or 256 blocks
    Cli cli;
    if (phase == QLatin1String("upload")) {
        vdev->addDevice();
        vdev->setLatency(20);
        cli.launch({QStringLiteral("upload"), writeHex(image)});
        QVERIFY(vdev->waitForReports(3, 10000));
    } else if (lastBlock) {
        vdev->addDevice();
        vdev->setLatency(500); // the last block stays in flight while the signal comes
        cli.launch({QStringLiteral("upload"), writeHex(image)});
        QVERIFY(vdev->waitForReports(3, 10000));
    } else if (phase == QLatin1String("wait")) {
        // No device is added in this phase, so the signal is what ends the waiting.
        cli.launch({QStringLiteral("upload"), QStringLiteral("--wait"), writeHex(image)});
        QVERIFY(cli.waitForOut(QStringLiteral("Waiting for a device")));
    } else {
        vdev->addDevice();
        cli.launch({QStringLiteral("probe"), QStringLiteral("--watch")});
        // The line shows that the child is up and watching. A signal sent straight after launch
        // could reach it before it was ready to handle one.
        QVERIFY(cli.waitForOut(kFound));
    }
    cli.sendSignal(signal);
    // finish() gives -1 when the child was ended by a signal. Leaving with an ordinary exit status
    // after catching the signal would not pass.
    QCOMPARE(cli.finish(10000), -1);
    QCOMPARE(cli.diedBy(), signal); // so a shell loop or make stops as well
    QCOMPARE(cli.errLines().size(), 1);
    QVERIFY2(cli.errLines().first().startsWith(line), qPrintable(cli.errLines().first()));

    // Whatever it had opened it released and closed, and it never started the application.
    const auto reports = receivedData(*vdev);
    // Whatever arrived must be an unbroken beginning of the full list, with nothing sent out of
    // turn after the signal. While waiting or watching both sides are empty.
    QCOMPARE(reports, expectedReports(image).mid(0, reports.size()));
    // The large image takes 256 blocks and one start report, 257 in all, so anything less means
    // that the start report was not reached. The small image has a stricter check at the end.
    QVERIFY(reports.size() < 257);
    // The child has ended, so the number of opens is final, while the closes may still be arriving
    // at the device; hence the wait for the two to become equal.
    const int opened = vdev->events(Event::Type::Opened).size();
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(),
             vdev->events(Event::Type::ClaimInterface).size());
    QVERIFY(
        vdev->waitFor([&] { return vdev->events(Event::Type::Closed).size() == opened; }, 5000));
    if (phase == QLatin1String("wait"))
        return; // no device was ever there
    QCOMPARE(vdev->openHandles(), 0);
    if (phase == QLatin1String("upload"))
        QVERIFY(reports.size() >= 3);
    if (lastBlock)
        QCOMPARE(reports, expectedReports(image).mid(0, 3)); // every block, no start report
}

void TestCli::allDevices_data()
{
    // The first device takes the whole image in each row. A failure on the second still decides
    // the exit status: 74 when its upload breaks off, 69 when it cannot be claimed.
    QTest::addColumn<int>("failingBlock"); // of the second device; -1: none; -2: busy
    QTest::addColumn<int>("status");
    QTest::newRow("both accept") << -1 << 0;
    QTest::newRow("second stalls at block 2") << 2 << 74;
    // Telling why the second is not usable must not touch the first while it is uploading.
    QTest::newRow("second held elsewhere") << -2 << 69;
}

void TestCli::allDevices()
{
    QFETCH(int, failingBlock);
    QFETCH(int, status);
    // The two numbers come back in the tags below: (1, 2) is shown as 001/002 on port 1-2, (2, 5)
    // as 002/005 on port 2-5.
    const int first = vdev->addDevice(1, 2);
    const int second = vdev->addDevice(2, 5);
    vdev->setLatency(5, first);
    vdev->setLatency(5, second);
    if (failingBlock >= 0)
        vdev->setFault(failingBlock, Fault::Stall, second);
    if (failingBlock == -2)
        vdev->setInterfaceBusy(true, second);
    const QByteArray image = rampImage(20000, 6);
    const QString path = writeHex(image);

    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--all"), path});
    QCOMPARE(cli.finish(), status);

    // Each board's lines carry its address and the port it sits on.
    const QString a = QStringLiteral("[001/002, port 1-2] ");
    const QString b = QStringLiteral("[002/005, port 2-5] ");
    const QStringList out = cli.outLines();
    // Lines of the two devices can be mixed, so those with this tag are picked out and the first
    // two taken: the start and the summary. The third, "Upload complete", is checked further down.
    // The loader's lines are put in front because they have no tag.
    compareUploadOutput(
        out.mid(0, 3) +
            out.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(a)))
                .mid(0, 2),
        path, image.size(), a);
    const QString complete = QStringLiteral("Upload complete");

    QVector<QByteArray> fromFirst, fromSecond;
    QVector<qint64> firstTimes, secondTimes;
    // A block that the device refused still counts as sent and is kept in the data lists. Only
    // accepted ones go into the time lists.
    for (const Event &e : vdev->reports()) {
        (e.device == first ? fromFirst : fromSecond) << e.data;
        if (e.result == 0)
            (e.device == first ? firstTimes : secondTimes) << e.usec;
    }
    QCOMPARE(fromFirst, expectedReports(image));
    if (failingBlock == -1) {
        compareUploadOutput(
            out.mid(0, 3) +
                out.filter(QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(b)))
                    .mid(0, 2),
            path, image.size(), b);
        // The closing lines come last, in the order of the devices, whichever finished first.
        QCOMPARE(out.mid(out.size() - 2), (QStringList{a + complete, b + complete}));
        QCOMPARE(fromSecond, expectedReports(image));
        QCOMPARE(cli.errLines(), QStringList());
        // In parallel: each device received reports while the other was still receiving.
        QVERIFY(secondTimes.first() < firstTimes.last());
        QVERIFY(firstTimes.first() < secondTimes.last());
    } else if (failingBlock == -2) {
        QVERIFY(fromSecond.isEmpty());
        QCOMPARE(cli.errLines(),
                 (QStringList{b + QStringLiteral("ERROR: Could not claim USB interface "
                                                 "(LIBUSB_ERROR_BUSY)"),
                              b + kBusy, own(kNothingUploaded, b)}));
        QCOMPARE(out.constLast(), a + complete);
    } else {
        // The refused block is part of the list: for block 2 these are reports 0, 1 and 2, and
        // nothing after them.
        QCOMPARE(fromSecond, expectedReports(image).mid(0, failingBlock + 1));
        // The error line counts blocks from 0 and the advice from 1, so [2] becomes "block 3 of
        // 79". 20000 bytes are 78 full blocks and 32 bytes more, hence 79.
        QCOMPARE(cli.errLines(),
                 (QStringList{b + QStringLiteral("ERROR[LIBUSB_ERROR_PIPE]: Could not write block "
                                                 "[%1]")
                                      .arg(failingBlock),
                              b + kFailedAt.arg(failingBlock + 1).arg(79), own(kUploadFailed, b)}));
        QCOMPARE(out.constLast(), a + complete);
        // filter() with plain text looks for the tag as it is written, so no escaping is needed
        // here. The failed device must not claim to start its application.
        QVERIFY(out.filter(b).filter(kStarting).isEmpty());
    }
    QCOMPARE(vdev->maxConcurrentOpens(), 1); // per device
    QVERIFY(!vdev->claimsOverlapped());
}

void TestCli::probe_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    // A device that is missing or not ready is a normal answer to probe: status 1, with the reason
    // on standard output and nothing on standard error.
    QTest::newRow("ready") << "ready" << 0 << kFound;
    QTest::newRow("none attached") << "none" << 1 << kNoBoard;
    QTest::newRow("interface held elsewhere") << "busy" << 1 << kBusy;
}

void TestCli::probe()
{
    QFETCH(QString, device);
    QFETCH(int, status);
    QFETCH(QString, line);
    if (device != QLatin1String("none"))
        vdev->addDevice();
    if (device == QLatin1String("busy"))
        vdev->setInterfaceBusy(true);
    Cli cli;
    cli.launch({QStringLiteral("probe")});
    QCOMPARE(cli.finish(), status);
    QCOMPARE(cli.outLines(), QStringList{line});
    QCOMPARE(cli.errLines(), QStringList());
    // Asking whether the device is ready must not send it anything.
    QVERIFY(vdev->reports().isEmpty());
}

void TestCli::probeWatchReportsArrivalAndDeparture()
{
    vdev->addDevice();
    vdev->unplug();
    Cli cli;
    cli.launch({QStringLiteral("probe"), QStringLiteral("--watch")});
    // The state it starts from, so a controller knows it watches; absent is no departure.
    QVERIFY(cli.waitForOut(kNoBoard, 5000));
    vdev->plug();
    QVERIFY(cli.waitForOut(kFound, 5000));
    QTest::qWait(1200); // still there at the next probe: nothing new
    // Only after the quiet pause above, so a repeated line for the device that stayed would be in
    // the output before the departure.
    vdev->unplug();
    QVERIFY(cli.waitForOut(kGone, 5000));
    cli.interrupt();
    QCOMPARE(cli.finish(5000), -1);
    QCOMPARE(cli.diedBy(), SIGINT);
    // The complete output, which proves that the probes in between, with nothing changed, printed
    // no line.
    QCOMPARE(cli.outLines(), (QStringList{kNoBoard, kFound, kGone}));
    QCOMPARE(vdev->maxConcurrentOpens(), 1);
}

void TestCli::info_data()
{
    // FILE from tests/data; its image is NAME.bin there, made by another tool (README.md).
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format"); // as the parsed line names it; empty: Intel HEX
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<QStringList>("ranges");
    // The ranges are listed by rising address, whatever order the records have in the file.
    QTest::newRow("two regions, higher first")
        << "two_regions.hex" << QString() << QStringList()
        << QStringList{QStringLiteral("Format: Intel HEX"),
                       QStringLiteral("Data at 0x0040-0x004F (16 bytes)"),
                       QStringLiteral("Data at 0x0100-0x0117 (24 bytes)")};
    QTest::newRow("segment address records")
        << "segment.hex" << QString() << QStringList()
        << QStringList{QStringLiteral("Format: Intel HEX"),
                       QStringLiteral("Data at 0x0208-0x020F (8 bytes)"),
                       QStringLiteral("Data at 0x1000-0x1013 (20 bytes)")};
    QTest::newRow("toolchain output with a gap")
        << "avr_boot_gap.hex" << QString() << QStringList()
        << QStringList{QStringLiteral("Format: Intel HEX"),
                       QStringLiteral("Data at 0x0000-0x00CF (208 bytes)"),
                       QStringLiteral("Data at 0x7000-0x7005 (6 bytes)")};
    QTest::newRow("the same program as ELF")
        << "avr_boot_gap.elf"
        << "ELF" << QStringList()
        << QStringList{QStringLiteral("Format: ELF"),
                       QStringLiteral("Data at 0x0000-0x00CF (208 bytes)"),
                       QStringLiteral("Data at 0x7000-0x7005 (6 bytes)")};
    QTest::newRow("ELF with EEPROM and fuses")
        << "avr_fuses.elf"
        << "ELF" << QStringList{kFuseNote}
        << QStringList{QStringLiteral("Format: ELF"),
                       QStringLiteral("Data at 0x0000-0x0197 (408 bytes)")};
    // Its ELF and program headers lie in its first segment at 0x0000-0x00FF: not sent.
    QTest::newRow("Cortex-M ELF, headers in its first segment")
        << "cortex_m.elf"
        << "ELF" << QStringList()
        << QStringList{QStringLiteral("Format: ELF"),
                       QStringLiteral("Data at 0x0100-0x013D (62 bytes)"),
                       QStringLiteral("Data at 0x113E-0x1141 (4 bytes)")};
    // Ranges and image are the same as for the ELF file above, so the two ways of loading one
    // program are held against each other.
    QTest::newRow("the same program as objcopy's HEX")
        << "cortex_m.hex" << QString() << QStringList()
        << QStringList{QStringLiteral("Format: Intel HEX"),
                       QStringLiteral("Data at 0x0100-0x013D (62 bytes)"),
                       QStringLiteral("Data at 0x113E-0x1141 (4 bytes)")};
    // A raw binary holds no addresses, so it starts at 0 and the gap is part of its data: 0x7005 +
    // 1 = 28678 bytes in one range, where the HEX and ELF files of this program show 208 and 6.
    QTest::newRow("raw binary: one range, gaps and all")
        << "avr_boot_gap.bin"
        << "raw binary" << QStringList()
        << QStringList{QStringLiteral("Format: raw binary"),
                       QStringLiteral("Data at 0x0000-0x7005 (28678 bytes)")};
}

void TestCli::info()
{
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(QStringList, notes);
    QFETCH(QStringList, ranges);
    const QString path = dataPath(file);
    // The part of the name before the first dot picks the image, so avr_boot_gap.hex, .elf and
    // .bin are all compared with avr_boot_gap.bin. The size line therefore includes gaps: 28678
    // bytes and 43% for each of them, not the 214 bytes of data.
    const QByteArray image =
        dataFile(file.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".bin"));

    Cli cli;
    cli.launch({QStringLiteral("info"), path});
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(cli.outLines(), loadLines(path, image.size(), format, notes) + ranges +
                                 QStringList{sha256Line(image)});
    QCOMPARE(cli.errLines(), QStringList());
}

void TestCli::formats_data()
{
    QTest::addColumn<QStringList>("args"); // FILE stands for the file's path
    QTest::addColumn<QString>("file");     // from tests/data, or written: fw.hex and hex.bin hold
                                           // HEX text, fw.bin and fw.dat other bytes
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("parsed"); // how the parsed line names the format, or the error
    const QString upload = QStringLiteral("upload");
    const QString info = QStringLiteral("info");
    const QString file = QStringLiteral("FILE");
    QTest::newRow("upload an ELF file from avr-gcc")
        << QStringList{upload, file} << "avr_fuses.elf" << 0 << "ELF";
    QTest::newRow("upload a raw binary")
        << QStringList{upload, file} << "fw.bin" << 0 << "raw binary";
    QTest::newRow("upload a Cortex-M ELF file, its headers left out")
        << QStringList{upload, file} << "cortex_m.elf" << 0 << "ELF";
    // Without the option this content under a .bin name is refused; naming the format is how a
    // user insists on it.
    QTest::newRow("--format bin sends HEX text named .bin as bytes")
        << QStringList{upload, QStringLiteral("--format"), QStringLiteral("bin"), file} << "hex.bin"
        << 0 << "raw binary";
    QTest::newRow("--format=bin reads a .hex name as raw bytes")
        << QStringList{info, QStringLiteral("--format=bin"), file} << "fw.hex" << 0 << "raw binary";
    QTest::newRow("--format elf on a HEX file")
        << QStringList{info, QStringLiteral("--format"), QStringLiteral("elf"), file} << "fw.hex"
        << 65 << "not an ELF file (no ELF magic number)";
    // An unknown ending is not quietly taken for raw bytes, as those would be sent to the board
    // just as they are.
    QTest::newRow("none of the formats") << QStringList{info, file} << "fw.dat" << 65
                                         << "not an Intel HEX, ELF or raw binary (.bin) file";
    // Standard input has no file name whose ending could show that raw bytes are meant, so the
    // option has to say it.
    QTest::newRow("raw binary from standard input, told so")
        << QStringList{info, QStringLiteral("--format"), QStringLiteral("bin"), QStringLiteral("-")}
        << "fw.dat" << 0 << "raw binary";
}

void TestCli::formats()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QFETCH(int, status);
    QFETCH(QString, parsed);
    vdev->addDevice();
    const QByteArray hex = hexText(rampImage(500, 3));
    QString path;
    QByteArray image; // what the file loads to
    // This case has to come before the next one, because fw.hex begins with "fw." as well and
    // would get the ramp bytes.
    if (file == QLatin1String("fw.hex") || file == QLatin1String("hex.bin")) {
        path = writeText(hex, file);
        // Right for the rows that load the text as raw bytes. The row that expects an error
        // returns before `image` is used.
        image = hex; // read as raw bytes
    } else if (file.startsWith(QLatin1String("fw."))) {
        image = rampImage(900, 6);
        path = writeText(image, file);
    } else {
        path = dataPath(file);
        image = dataFile(file.section(QLatin1Char('.'), 0, 0) + QStringLiteral(".bin"));
    }
    Cli cli;
    if (args.contains(QStringLiteral("-")))
        cli.setStandardInputFile(path);
    // Replaces the placeholder inside every argument, so no other argument of a row may contain
    // FILE. With "-" there is none, and the file goes in as standard input.
    cli.launch(args.replaceInStrings(QStringLiteral("FILE"), path));
    QCOMPARE(cli.finish(), status);

    const QString shown =
        args.contains(QStringLiteral("-")) ? QStringLiteral("standard input") : path;
    if (status != 0) {
        QCOMPARE(cli.outLines(), QStringList{QStringLiteral("Opening filestream: ") + shown});
        QCOMPARE(cli.errLines(),
                 QStringList{QStringLiteral("vantrel-cli: %1: %2").arg(shown, parsed)});
        return;
    }
    const QStringList notes =
        file == QLatin1String("avr_fuses.elf") ? QStringList{kFuseNote} : QStringList();
    // Each note moves the size line down by one, so the part compared grows with the number of
    // notes.
    QCOMPARE(cli.outLines().mid(0, 3 + notes.size()),
             loadLines(shown, image.size(), parsed, notes));
    QCOMPARE(cli.errLines(), QStringList());
    if (args.first() == QLatin1String("upload"))
        QCOMPARE(receivedData(*vdev), expectedReports(image));
    else
        QCOMPARE(cli.outLines().constLast(), sha256Line(image));
}

void TestCli::infoNamesTheBadLine_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    QTest::newRow("overlapping data")
        << QByteArray(":020010000102EB\n\n:02001100AABB88\n:00000001FF\n")
        << QStringLiteral("line 3: data at 0x0011-0x0012 overlaps data from line 1 at 0x0011");
    QTest::newRow("truncated file")
        << QByteArray(":020010000102EB\r\n:0200120003")
        << QStringLiteral("line 2: record is shorter than its byte count "
                          "says (expected 15 characters, found 11)");
}

void TestCli::infoNamesTheBadLine()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    const QString path = writeText(text, QStringLiteral("bad.hex"));
    Cli cli;
    cli.launch({QStringLiteral("info"), path});
    QCOMPARE(cli.finish(), 65);
    QCOMPARE(cli.outLines(), QStringList{QStringLiteral("Opening filestream: ") + path});
    QCOMPARE(cli.errLines(), QStringList{QStringLiteral("vantrel-cli: %1: %2").arg(path, reason)});
}

void TestCli::outputWithoutTerminalIsPlain()
{
    vdev->addDevice(1, 2);
    const int second = vdev->addDevice(1, 3);
    // The second device fails at block 5 while the first goes on, so the check covers error lines
    // as well as a long successful upload.
    vdev->setFault(5, Fault::Timeout, second);
    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--all"), writeHex(rampImage(30000))});
    QCOMPARE(cli.finish(), 74);
    // 30000 bytes are 118 blocks, enough for a progress display to have shown itself if one were
    // drawn.
    QVERIFY(vdev->reports().size() > 100); // progress went on for a while
    // Both streams must hold real output before the next two checks, because empty text counts as
    // plain too.
    QVERIFY(cli.out.contains("Uploaded 30000 bytes"));
    QVERIFY(cli.err.contains("LIBUSB_ERROR_TIMEOUT"));
    QVERIFY2(isPlainText(cli.out), cli.out.constData());
    QVERIFY2(isPlainText(cli.err), cli.err.constData());
}

void TestCli::terminalRedrawsProgressInPlace()
{
    vdev->addDevice();
    // Slows the device, so the upload lasts long enough for the progress line to be drawn more
    // than once.
    vdev->setLatency(2);
    const QByteArray image = rampImage(20000, 2);
    const QString path = writeHex(image);
    Cli cli;
    if (!cli.openTerminal())
        QSKIP("no pseudo-terminal available");
    // TERM is set here so that the result does not depend on the terminal the tests are started
    // from.
    cli.setTerm(QStringLiteral("xterm"));
    cli.launch({QStringLiteral("upload"), path});
    QCOMPARE(cli.finish(), 0);

    QVERIFY2(cli.out.contains("\r\x1b[K[###"), cli.out.constData()); // drawn, then redrawn
    QVERIFY(cli.out.contains("100%  20000/20000 bytes"));
    // The count is of the blocks sent, not a share of the size.
    const QRegularExpression count(QStringLiteral("(\\d+)/20000 bytes"));
    // fromLatin1() turns each byte into one character, so the escape sequences in the output do
    // not disturb the search.
    auto matches = count.globalMatch(QString::fromLatin1(cli.out));
    // Without a first match the loop below would check nothing and still pass.
    QVERIFY(matches.hasNext());
    while (matches.hasNext()) {
        const int bytes = matches.next().captured(1).toInt();
        // 20000 is not a multiple of 256, as 78 blocks are 19968 bytes, so the full size is
        // allowed as the one other value.
        QVERIFY2(bytes % 256 == 0 || bytes == 20000, qPrintable(QString::number(bytes)));
    }
    QByteArray pending;
    const QStringList screen = screenLines(cli.out, &pending);
    // The raw output is played through screenLines() first, since the summary shares its line with
    // the progress drawn and erased before it.
    compareUploadOutput(screen, path, image.size());  // every line whole, none left behind
    QVERIFY2(pending.isEmpty(), pending.constData()); // the progress line is gone at the end
    QCOMPARE(receivedData(*vdev), expectedReports(image));
}

void TestCli::noEscapesForDumbTerminal_data()
{
    QTest::addColumn<QString>("term");
    QTest::newRow("TERM=dumb") << "dumb";
    QTest::newRow("TERM unset") << "";
}

void TestCli::noEscapesForDumbTerminal()
{
    QFETCH(QString, term);
    vdev->addDevice();
    vdev->setLatency(2);
    const QByteArray image = rampImage(5000, 3);
    const QString path = writeHex(image);
    Cli cli;
    if (!cli.openTerminal())
        QSKIP("no pseudo-terminal available");
    cli.setTerm(term);
    cli.launch({QStringLiteral("upload"), path});
    QCOMPARE(cli.finish(), 0);
    // A terminal turns the child's line ends into CR LF; anything else would be ours.
    const QByteArray text = QByteArray(cli.out).replace("\r\n", "\n");
    QVERIFY2(isPlainText(text), cli.out.constData());
    compareUploadOutput(linesOf(text), path, image.size());
    QCOMPARE(receivedData(*vdev), expectedReports(image));
}

void TestCli::outputErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("output"); // "full": /dev/full; "closed": a pipe nobody reads
    QTest::addColumn<QString>("reason"); // empty: no message, death by SIGPIPE
    const QString full = QStringLiteral("No space left on device");
    // Left empty on purpose: the test reads an empty reason as death by SIGPIPE without a message.
    const QString closed; // `info FILE | head -1`: as any Unix tool, quietly
    QTest::newRow("help to a full disk") << QStringList{QStringLiteral("--help")} << "full" << full;
    QTest::newRow("version to a full disk")
        << QStringList{QStringLiteral("--version")} << "full" << full;
    // HEX is a placeholder, replaced by the path of the file that the test writes.
    QTest::newRow("info to a full disk")
        << QStringList{QStringLiteral("info"), QStringLiteral("HEX")} << "full" << full;
    QTest::newRow("probe to a full disk") << QStringList{QStringLiteral("probe")} << "full" << full;
    QTest::newRow("upload to a full disk")
        << QStringList{QStringLiteral("upload"), QStringLiteral("HEX")} << "full" << full;
    QTest::newRow("info to a closed pipe")
        << QStringList{QStringLiteral("info"), QStringLiteral("HEX")} << "closed" << closed;
    QTest::newRow("json upload to a closed pipe")
        << QStringList{QStringLiteral("--json"), QStringLiteral("upload"), QStringLiteral("HEX")}
        << "closed" << closed;
}

void TestCli::outputErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, output);
    QFETCH(QString, reason);
    vdev->addDevice();
    const QByteArray image = rampImage(1000, 5);
    args.replaceInStrings(QStringLiteral("HEX"), writeHex(image));
    Cli cli;
    // Writing to /dev/full fails with "No space left on device", which gives a full disk without
    // filling one.
    if (output == QLatin1String("full"))
        cli.setStandardOutputFile(QStringLiteral("/dev/full"));
    else
        QVERIFY(cli.closeOutputPipe());
    cli.launch(args);
    // The two failures end differently: a closed pipe is a death by signal with nothing on
    // standard error, any other write error is status 74 with one line giving the system's reason.
    if (reason.isEmpty()) {
        QCOMPARE(cli.finish(), -1);
        QCOMPARE(cli.diedBy(), SIGPIPE);
        QCOMPARE(cli.errLines(), QStringList());
    } else {
        QCOMPARE(cli.finish(), 74);
        QCOMPARE(cli.errLines(), QStringList{own(QStringLiteral("cannot write to standard "
                                                                "output: ") +
                                                 reason)});
    }
    // The device work is done all the same: losing the log does not cut an upload short.
    if (args.contains(QStringLiteral("upload")))
        QCOMPARE(receivedData(*vdev), expectedReports(image));
}

void TestCli::readerLeavingEndsWatchQuietly()
{
    // `vantrel-cli probe --watch | head -1`: the reader leaves after the first line.
    vdev->addDevice();
    Cli cli;
    QVERIFY(cli.openOutputPipe());
    cli.launch({QStringLiteral("probe"), QStringLiteral("--watch")});
    // The first line must be read before the reader closes, so the child is watching and its next
    // write is the one that meets a pipe without a reader.
    QVERIFY(cli.waitForOut(kFound));
    cli.closeReader();
    // The child writes only when something changes, so it takes an event to make it notice that
    // the reader is gone.
    vdev->unplug(); // the next line finds nobody to read it
    QCOMPARE(cli.finish(10000), -1);
    QCOMPARE(cli.diedBy(), SIGPIPE);
    QCOMPARE(cli.errLines(), QStringList());
    // Ending this way must not leave the device open either. The close can reach the device a
    // little after the child is gone, hence the wait.
    QVERIFY(vdev->waitFor([&] { return vdev->openHandles() == 0; }, 5000));
}

void TestCli::quiet_data()
{
    // The option is given in both spellings, before the command and after the file name, as its
    // place must not matter.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("failingBlock"); // -1: none
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // the one line on standard output, as a pattern
    QTest::addColumn<QStringList>("errors");
    QTest::newRow("upload") << QStringList{QStringLiteral("-q"), QStringLiteral("upload"),
                                           QStringLiteral("HEX")}
                            << -1 << 0
                            << QStringLiteral("Uploaded 1000 bytes in 4 blocks in \\d+\\.\\d\\d s")
                            << QStringList();
    // Quiet drops the progress of the work but not the errors. Nothing goes to standard output,
    // and the advice says "block 3 of 4": index 2 counted from 1, of the 4 blocks that 1000 bytes
    // take.
    QTest::newRow("upload fails")
        << QStringList{QStringLiteral("upload"), QStringLiteral("HEX"), QStringLiteral("--quiet")}
        << 2 << 74 << QString()
        << QStringList{QStringLiteral("ERROR[LIBUSB_ERROR_PIPE]: Could not write block [2]"),
                       kFailedAt.arg(3).arg(4), own(kUploadFailed)};
    QTest::newRow("probe") << QStringList{QStringLiteral("-q"), QStringLiteral("probe")} << -1 << 0
                           << QRegularExpression::escape(kFound) << QStringList();
    QTest::newRow("info") << QStringList{QStringLiteral("-q"), QStringLiteral("info"),
                                         QStringLiteral("HEX")}
                          << -1 << 0 << QStringLiteral("SHA-256: [0-9a-f]{64}") << QStringList();
}

void TestCli::quiet()
{
    QFETCH(QStringList, args);
    QFETCH(int, failingBlock);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QStringList, errors);
    vdev->addDevice();
    if (failingBlock >= 0)
        vdev->setFault(failingBlock, Fault::Stall);
    args.replaceInStrings(QStringLiteral("HEX"), writeHex(rampImage(1000)));
    Cli cli;
    cli.launch(args);
    QCOMPARE(cli.finish(), status);
    QCOMPARE(cli.errLines(), errors);
    if (out.isEmpty()) {
        QCOMPARE(cli.outLines(), QStringList());
    } else {
        // The pattern is anchored to the whole line and there must be exactly one line, so nothing
        // extra gets through in front, behind or below.
        QCOMPARE(cli.outLines().size(), 1);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(out))
                     .match(cli.outLines().first())
                     .hasMatch(),
                 qPrintable(cli.outLines().first()));
    }
}

void TestCli::json_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("device"); // "ready", "busy", "stall" (at block 1), "none"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("event"); // the event before "exit"
    // Only the fields a row lists are compared; the event may have others, such as times that
    // change from run to run.
    QTest::addColumn<QVariantMap>("fields");
    const QString upload = QStringLiteral("upload");
    const QString hex = QStringLiteral("HEX");
    const QString json = QStringLiteral("--json");
    // 1800 bytes are 7 full blocks and 8 bytes, so 8 blocks are reported.
    QTest::newRow("upload") << QStringList{json, upload, hex} << "ready" << 0 << "upload"
                            << QVariantMap{{"result", "completed"},
                                           {"device", "001/002"},
                                           {"bus", 1},
                                           {"address", 2},
                                           {"blocks", 8}};
    QTest::newRow("upload stalls") << QStringList{upload, hex, json} << "stall" << 74 << "upload"
                                   << QVariantMap{{"result", "block-failed"},
                                                  {"error", "LIBUSB_ERROR_PIPE"},
                                                  {"block", 1},
                                                  {"device", "001/002"}};
    QTest::newRow("upload to a busy device")
        << QStringList{json, upload, QStringLiteral("--all"), hex} << "busy" << 69 << "upload"
        << QVariantMap{{"result", "setup-failed"},
                       {"step", "claim"},
                       {"error", "LIBUSB_ERROR_BUSY"},
                       {"device", "001/002"}};
    QTest::newRow("probe ready") << QStringList{json, QStringLiteral("probe")} << "ready" << 0
                                 << "presence"
                                 << QVariantMap{{"state", "ready"}, {"device", "001/002"}};
    QTest::newRow("probe busy") << QStringList{json, QStringLiteral("probe")} << "busy" << 1
                                << "presence"
                                << QVariantMap{{"state", "not-ready"},
                                               {"error", "LIBUSB_ERROR_BUSY"},
                                               {"step", "claim"}};
    QTest::newRow("probe none") << QStringList{json, QStringLiteral("probe")} << "none" << 1
                                << "presence" << QVariantMap{{"state", "absent"}};
    QTest::newRow("info") << QStringList{json, QStringLiteral("info"), hex} << "none" << 0 << "info"
                          << QVariantMap{{"bytes", 1800}, {"format", "hex"}};
    // The placeholder is replaced with regard to case, so "absent.hex" stays as it is and names no
    // file.
    QTest::newRow("info of a missing file")
        << QStringList{json, QStringLiteral("info"), QStringLiteral("absent.hex")} << "none" << 66
        << "file" << QVariantMap{{"result", "unreadable"}};
}

void TestCli::json()
{
    QFETCH(QStringList, args);
    QFETCH(QString, device);
    QFETCH(int, status);
    QFETCH(QString, event);
    QFETCH(QVariantMap, fields);
    if (device != QLatin1String("none"))
        vdev->addDevice();
    if (device == QLatin1String("busy"))
        vdev->setInterfaceBusy(true);
    if (device == QLatin1String("stall"))
        vdev->setFault(1, Fault::Stall);
    const QByteArray image = rampImage(1800, 7);
    args.replaceInStrings(QStringLiteral("HEX"), writeHex(image));
    Cli cli;
    cli.launch(args);
    QCOMPARE(cli.finish(), status);

    QVector<QJsonObject> objects;
    // Every line has to be a JSON object of its own, so a reader can take the output line by line.
    // One plain text line among them fails the test.
    for (const QString &line : cli.outLines()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(doc.isObject(), qPrintable(line + QStringLiteral(": ") + error.errorString()));
        objects << doc.object();
    }
    // Also guards the access to the last but one object below.
    QVERIFY(objects.size() >= 2);
    // The whole object is compared, so the exit event may hold these two fields and no others. Its
    // status is the one the process really ended with.
    QCOMPARE(objects.constLast(), (QJsonObject{{QStringLiteral("event"), QStringLiteral("exit")},
                                               {QStringLiteral("status"), status}}));
    const QJsonObject result = objects.at(objects.size() - 2);
    QCOMPARE(result.value(QStringLiteral("event")).toString(), event);
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        QCOMPARE(result.value(it.key()).toVariant(), it.value());

    // Progress follows the blocks the device accepted, in order, its percent of the same bytes,
    // of the image's size.
    int before = -1; // no event yet
    // Starting `before` at -1 lets an event with 0 bytes come first, as each event has to exceed
    // the one before.
    int percent = -1;
    for (const QJsonObject &o : qAsConst(objects)) {
        if (o.value(QStringLiteral("event")).toString() != QLatin1String("progress"))
            continue;
        const int bytes = o.value(QStringLiteral("bytes")).toInt();
        // Events in between may be skipped when the reader is slower than the device; the
        // ones told are whole blocks, in order.
        QVERIFY2(bytes > before && (bytes % 256 == 0 || bytes == int(image.size())),
                 qPrintable(QStringLiteral("%1 after %2").arg(bytes).arg(before)));
        QCOMPARE(o.value(QStringLiteral("total")).toInt(), int(image.size()));
        percent = o.value(QStringLiteral("percent")).toInt();
        // Rounded down: 1792 of 1800 bytes give 179200 / 1800 = 99, so 100 appears only when the
        // last, short block is counted.
        QCOMPARE(percent, bytes * 100 / int(image.size()));
        QCOMPARE(o.value(QStringLiteral("device")).toString(), QStringLiteral("001/002"));
        before = bytes;
    }
    // The start report begins with two 0xFF bytes and holds no data of the image, so it is left
    // out of the count.
    int accepted = 0; // data reports, not the start report
    for (const QByteArray &report : receivedData(*vdev, true))
        accepted += report.startsWith("\xFF\xFF") ? 0 : 1;
    // The last progress event must account for every accepted block, even if earlier events were
    // skipped. 8 blocks would be 2048 bytes and are limited to 1800; a stall at block 1 leaves one
    // accepted block, 256 bytes. Commands without progress compare 0 with 0.
    QCOMPARE(std::max(before, 0), std::min(accepted * 256, int(image.size())));
    if (result.value(QStringLiteral("result")).toString() == QLatin1String("completed"))
        QCOMPARE(percent, 100); // the last one says it is all there
}

void TestCli::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no command") << QStringList{} << "no command given";
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("flash"), QStringLiteral("a.hex")}
        << "unknown command 'flash'";
    QTest::newRow("upload without file")
        << QStringList{QStringLiteral("upload")} << "upload needs a FILE";
    QTest::newRow("info with two files")
        << QStringList{QStringLiteral("info"), QStringLiteral("a.hex"), QStringLiteral("b.hex")}
        << "unexpected argument 'b.hex'";
    QTest::newRow("watch on upload")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--watch"), QStringLiteral("a.hex")}
        << "--watch goes with probe only";
    QTest::newRow("wait on probe") << QStringList{QStringLiteral("probe"), QStringLiteral("--wait")}
                                   << "--wait goes with upload only";
    // The upper limit of 2147483 seconds is 2147483000 milliseconds, the last whole second that
    // fits a signed 32-bit number.
    QTest::newRow("wait for no time")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--wait=0"),
                       QStringLiteral("a.hex")}
        << "--wait=SECONDS needs a whole number of seconds from 1 to 2147483, not '0'";
    // --wait may stand alone, so the 30 after it would be read as a file name. The message
    // explains the form to use. --format and --count do need a value and also take it as the next
    // argument.
    QTest::newRow("wait with its value apart")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--wait"), QStringLiteral("30"),
                       QStringLiteral("a.hex")}
        << "--wait takes its value as --wait=SECONDS";
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("probe"), QStringLiteral("--fast")}
        << "unknown option '--fast'";
    // Short options can be joined: q is known, so the message names only the x.
    QTest::newRow("unknown letter among short options")
        << QStringList{QStringLiteral("-qx"), QStringLiteral("probe")} << "unknown option '-x'";
    QTest::newRow("flag with a value")
        << QStringList{QStringLiteral("upload"), QStringLiteral("--all=yes"),
                       QStringLiteral("a.hex")}
        << "option '--all' takes no value";
    QTest::newRow("unknown format")
        << QStringList{QStringLiteral("info"), QStringLiteral("--format=srec"),
                       QStringLiteral("a.hex")}
        << "--format takes hex, elf or bin, not 'srec'";
    QTest::newRow("format without its value")
        << QStringList{QStringLiteral("info"), QStringLiteral("a.hex"), QStringLiteral("--format")}
        << "--format needs a value";
    QTest::newRow("format on probe")
        << QStringList{QStringLiteral("probe"), QStringLiteral("--format"), QStringLiteral("elf")}
        << "--format goes with upload, auto and info";
    QTest::newRow("empty file name for info")
        << QStringList{QStringLiteral("info"), QString()}
        << "the file name is empty (use - for standard input)";
    // The empty name still takes the place of FILE, so the message is about the name and not about
    // a missing argument.
    QTest::newRow("empty file name for upload")
        << QStringList{QStringLiteral("upload"), QString(), QStringLiteral("--wait=5")}
        << "the file name is empty (use - for standard input)";
    QTest::newRow("auto without file") << QStringList{"auto"} << "auto needs a FILE";
    QTest::newRow("auto on standard input")
        << QStringList{"auto", "-"} << "auto follows a file on disk, not standard input";
    QTest::newRow("count of nothing") << QStringList{"auto", "a.hex", "--count=0"}
                                      << "--count needs a whole number above 0, not '0'";
    QTest::newRow("count on upload")
        << QStringList{"upload", "a.hex", "--count", "2"} << "--count goes with auto only";
    QTest::newRow("device without value")
        << QStringList{"probe", "--device"} << "--device needs a value";
    QTest::newRow("device not an address")
        << QStringList{"probe", "--device=usb1"}
        << "--device takes BUS/ADDRESS as lsusb shows them, such as 001/004, not 'usb1'";
    // The form is right but the number is not: USB device addresses end at 127.
    QTest::newRow("device address out of range")
        << QStringList{"upload", "--device", "1/200", "a.hex"}
        << "--device takes BUS/ADDRESS as lsusb shows them, such as 001/004, not '1/200'";
    QTest::newRow("device with all") << QStringList{"upload", "--all", "--device=1/2", "a.hex"}
                                     << "--all and --device exclude each other";
    QTest::newRow("device on info") << QStringList{"info", "a.hex", "--device=1/2"}
                                    << "--device goes with upload, auto and probe";
    QTest::newRow("all on auto") << QStringList{"auto", "a.hex", "--all"}
                                 << "--all goes with upload only";
    // Each row puts its own value into this text, so the message shows exactly what the user
    // typed.
    const QString badPort = QStringLiteral("--port takes the port path as the kernel names it, "
                                           "such as 1-1.2 (bus 1, hub port 1, port 2), not '%1'");
    QTest::newRow("port without a bus") << QStringList{"probe", "--port=1.2"} << badPort.arg("1.2");
    // Ports are numbered from 1, so a 0 cannot name one.
    QTest::newRow("port with a zero")
        << QStringList{"probe", "--port", "1-0"} << badPort.arg("1-0");
    QTest::newRow("port of an address")
        << QStringList{"upload", "--port=001/004", "a.hex"} << badPort.arg("001/004");
    QTest::newRow("port too deep")
        << QStringList{"probe", "--port=1-1.2.3.4.5.6.7.8"} << badPort.arg("1-1.2.3.4.5.6.7.8");
    QTest::newRow("port and device") << QStringList{"probe", "--port=1-2", "--device=1/2"}
                                     << "--device and --port exclude each other";
    QTest::newRow("port with all") << QStringList{"upload", "--all", "--port=1-2", "a.hex"}
                                   << "--all and --port exclude each other";
    QTest::newRow("port on info") << QStringList{"info", "a.hex", "--port=1-2"}
                                  << "--port goes with upload, auto and probe";
}

void TestCli::badUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // Attached so that the empty list of open events below means something: wrong usage is found
    // before any device is opened.
    vdev->addDevice();
    Cli cli;
    cli.launch(args);
    QCOMPARE(cli.finish(), 64);
    QCOMPARE(cli.outLines(), QStringList());
    // The reason and then where to find help, both on standard error. Standard output stays empty,
    // so a script reading it gets nothing it could take for a result.
    QCOMPARE(cli.errLines(), (QStringList{QStringLiteral("vantrel-cli: ") + message,
                                          own(QStringLiteral("try 'vantrel-cli --help'"))}));
    QVERIFY(vdev->events(Event::Type::Opened).isEmpty());
}

void TestCli::versionNamesTheProgram_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("long") << "--version";
    QTest::newRow("short") << "-V";
    QTest::newRow("short, as the window has it") << "-v";
}

void TestCli::versionNamesTheProgram()
{
    QFETCH(QString, option);
    Cli cli;
    cli.launch({option});
    QCOMPARE(cli.finish(), 0);
    // The version is joined to the text when the test is compiled, so test and program have to be
    // built with the same definition.
    QCOMPARE(cli.outLines(), QStringList{QStringLiteral("vantrel-cli " VANTREL_VERSION)});
}

void TestCli::manPageHasEveryOptionOfTheHelp()
{
    // vantrel-cli(1) cannot read the option table: each option --help gives has an entry there,
    // for the same commands.
    Cli cli;
    cli.launch({QStringLiteral("--help")});
    QCOMPARE(cli.finish(), 0);
    const QStringList help = cli.outLines();
    // Read from the source tree as the template it is, so the test needs no installed page.
    QFile page(QStringLiteral(VANTREL_SOURCE_DIR "/resources/desktop/vantrel-cli.1.in"));
    QVERIFY(page.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList lines = QString::fromUtf8(page.readAll()).split(QLatin1Char('\n'));
    // ".TP", then the option as .B/.BR write it, then its text: as a reader sees them.
    QMap<QString, QString> entries;
    // One argument of a macro line: quoted text without its quotes in the first group, or a bare
    // word in the second.
    const QRegularExpression argument(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
    // Stops two lines before the end, since an entry needs the option line and the text line after
    // ".TP".
    for (int i = 0; i + 2 < lines.size(); ++i) {
        if (lines.at(i) != QLatin1String(".TP") || !lines.at(i + 1).startsWith(QLatin1String(".B")))
            continue;
        const QString macro = lines.at(i + 1).section(QLatin1Char(' '), 0, 0);
        QStringList words;
        auto match = argument.globalMatch(lines.at(i + 1).section(QLatin1Char(' '), 1));
        while (match.hasNext()) {
            const auto m = match.next();
            // Asks whether the first group took part in the match, not whether it is empty,
            // because "" is a valid argument.
            words << (m.capturedStart(1) >= 0 ? m.captured(1) : m.captured(2));
        }
        // .B prints its arguments with spaces between them, .BR joins them without any while
        // changing the font. Words such as \-q, a quoted ", " and \-\-quiet after .BR therefore
        // read "-q, --quiet".
        QString label = words.join(macro == QLatin1String(".B") ? QStringLiteral(" ") : QString());
        // Font changes and the escaped minus are markup that the reader does not see; the help has
        // plain text, so both are taken out before comparing.
        label.remove(QRegularExpression(QStringLiteral("\\\\f[BIR]")));
        label.replace(QStringLiteral("\\-"), QStringLiteral("-"));
        // Only the first line of the text is kept, so the commands an option goes with have to
        // stand at the start of that line.
        entries.insert(label, QString(lines.at(i + 2)).replace(QStringLiteral("\\-"), "-"));
    }
    // Matches an option row of the help: two spaces, the option with its other spellings and a
    // value name in capitals, then perhaps the commands it is for, ended by a colon. A row such as
    // "  --count N  auto: ..." gives "--count N" and "auto:".
    const QRegularExpression row(QStringLiteral(
        "^  (-\\S*(?:,? -\\S+)*(?: [A-Z/]+)?) +(((?:upload|auto|probe|info)(?:, )?)+:)?"));
    bool any = false;
    // Begins at the options heading, so the usage lines above it are not taken for rows. Lines
    // that continue a description do not match and are skipped.
    for (const QString &line : help.mid(help.indexOf(QStringLiteral("Options:")))) {
        const auto m = row.match(line);
        if (!m.hasMatch())
            continue;
        any = true;
        const QString label = m.captured(1);
        // --wait[=SECONDS] is named by its bare name in the help.
        const auto entry =
            std::find_if(entries.keyBegin(), entries.keyEnd(), [&](const QString &k) {
                return k == label || k.startsWith(label + QLatin1Char('['));
            });
        QVERIFY2(entry != entries.keyEnd(), qPrintable(label));
        // Options that the help ties to no command need only have an entry.
        if (!m.captured(2).isEmpty())
            QVERIFY2(entries.value(*entry).startsWith(m.captured(2)), qPrintable(label));
    }
    // Guards against a changed help layout: if no row matched, nothing above would have been
    // compared and the test would still pass.
    QVERIFY(any);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is declared in this source file, not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
