// SPDX-License-Identifier: MIT
// Loading a firmware file into the window: the Open hex dialog, the console lines, the failure
// box, and that a failed load keeps everything from the last good one. What was loaded is read
// where it shows: the status bar, the buttons, and what Upload sends to the virtual device.
#include "devicerecord.h"
#include "hexfiles.h"
#include "modal.h"
#include "testdata.h"
#include "windowdevice.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

namespace {
// Lets a test name an image by its size alone. The argument of the inner call is the image itself
// and not an int, so it picks the overload from hexfiles.h and this one does not call itself.
QByteArray hexText(int size)
{
    return hexText(rampImage(size));
}
// The same bytes that hexText(size) encodes, so one number gives a test both the file to load and
// the image the device should receive.
QByteArray expectedImage(int size)
{
    return rampImage(size);
}

// Typed into the dialog's file name field, as a user would (also a name that does not exist).
// A dialog without that field fails the test and is closed.
void typeFileName(QFileDialog *dialog, const QString &path)
{
    // The name belongs to the line edit inside Qt's own file dialog. A native dialog has no such
    // child, which is why init() turns native dialogs off.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!edit) {
        // Closing the dialog comes first, because the click that opened it does not return while
        // the dialog is up. qFail() records the failure but does not leave the function, hence the
        // return after it.
        dialog->reject();
        QTest::qFail("the file dialog has no file name field", __FILE__, __LINE__);
        return;
    }
    edit->setText(path);
}
} // namespace

// Each test function and each data row gets a new window on a new virtual device from init(), so
// nothing loaded carries over. The temporary folder is shared by all of them: files from earlier
// tests stay there, and writing the same name again replaces the contents.
class TestHexLoad : public QObject
{
    Q_OBJECT

private slots:
    void init();
    // Runs after every row. It destroys the window as well, so `window` must not be used again
    // until the next init() has set it.
    void cleanup() { f.reset(); }

    void loadReportsSizeAndUsage_data();
    void loadReportsSizeAndUsage();
    void loadsEveryFormat_data();
    void loadsEveryFormat();
    void cancelChangesNothing();
    void dialogStartsInTheLoadedFilesFolder();
    void dialogRefusesAMissingFile();
    void missingFileShowsBoxAndKeepsImage();
    void shorterFileAfterLongerOne();
    void parseErrorKeepsGoodImage_data();
    void parseErrorKeepsGoodImage();
    void pathWithNonAsciiCharacters();
    void fileGivenAtStartLoadsAfterStartupLines();
    void droppedFile_data();
    void droppedFile();

private:
    QString writeFile(const QString &name, const QByteArray &contents);
    void chooseInDialog(const QString &path);
    // `count` is the number of console lines taken before the action under test. This relies on
    // the console only growing; with nothing new the list is empty.
    QStringList linesSince(int count) const { return consoleLines(*window).mid(count); }
    // What Upload sends now, as the device received it.
    QVector<QByteArray> uploaded();
    bool uploadEnabled() const { return windowButton(*window, "pushButtonProg")->isEnabled(); }

    QTemporaryDir dir;
    // Owns the window and the virtual device that a test works with.
    std::unique_ptr<WindowOnDevice> f;
    // Borrowed from `f`. Whoever replaces f->window has to set this again, as
    // fileGivenAtStartLoadsAfterStartupLines() does.
    Vantrel *window = nullptr;
    QStringList offeredFilters; // by the last Open hex dialog
};

void TestHexLoad::init()
{
    // Qt's own file dialog, as on Linux: Windows' native one has no field a test can type into.
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    f = std::make_unique<WindowOnDevice>();
    window = f->window.get();
    // Open hex is there once a board has been seen.
    QTRY_VERIFY_WITH_TIMEOUT(consoleLines(*window).contains(QStringLiteral("Found USB Device!")),
                             5000);
}

// Uploads for real and reads back what arrived, so a test sees the image the window holds and not
// just what it displays. If the upload does not end, or no report arrives within 5 seconds, the
// list is empty and the caller's comparison with the expected reports has to tell.
QVector<QByteArray> TestHexLoad::uploaded()
{
    // Cleared before the click, so that reports from an earlier upload are not counted with this
    // one.
    f->vdev->clearRecord();
    f->click("pushButtonProg");
    if (!f->waitForUploadEnd() ||
        !QTest::qWaitFor([this] { return !f->vdev->reports().isEmpty(); }, 5000))
        return {};
    return receivedData(*f->vdev);
}

// Stops the whole program with qFatal() on failure: QVERIFY returns without a value, so it cannot
// be used in a function that returns the path. A short write counts as failure too. The file is
// closed on return, so the window can read it at once. Subfolders in `name` must exist already.
QString TestHexLoad::writeFile(const QString &name, const QByteArray &contents)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void TestHexLoad::chooseInDialog(const QString &path)
{
    // Registered before the click, since the dialog runs inside the click and the code after it
    // waits until the dialog has closed.
    answerNextModal<QFileDialog>([this, path](QFileDialog *dialog) {
        offeredFilters = dialog->nameFilters();
        typeFileName(dialog, path);
        // QFileDialog declares accept() protected while QDialog has it public. Through the base
        // pointer the call compiles, and being virtual it still runs QFileDialog's version, which
        // checks the typed name as the Open button would.
        static_cast<QDialog *>(dialog)->accept();
    });
    f->click("pushButtonFile");
}

// The percentages are those of a 65536-byte memory, rounded down: 655 * 100 / 65536 is 0.9995 and
// shows 0%, 656 gives 1.001 and shows 1%. The 1-byte row also holds the singular "byte".
void TestHexLoad::loadReportsSizeAndUsage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("line");
    QTest::newRow("1 byte") << 1 << "Firmware image is: 1 byte | 0% usage";
    QTest::newRow("1234 bytes") << 1234 << "Firmware image is: 1234 bytes | 1% usage";
    QTest::newRow("655 bytes, just under 1%") << 655 << "Firmware image is: 655 bytes | 0% usage";
    QTest::newRow("656 bytes") << 656 << "Firmware image is: 656 bytes | 1% usage";
    QTest::newRow("half") << 32768 << "Firmware image is: 32768 bytes | 50% usage";
    // 65535 * 100 / 65536 is 99.998, so 99%. Rounding to nearest, or dividing by 65535, would show
    // 100% and fail here.
    QTest::newRow("largest") << 65535 << "Firmware image is: 65535 bytes | 99% usage";
}

void TestHexLoad::loadReportsSizeAndUsage()
{
    QFETCH(int, size);
    QFETCH(QString, line);
    const QString path = writeFile(QStringLiteral("image.hex"), hexText(size));
    // The startup lines are in the console already, so only what comes after this count is
    // compared.
    const int before = consoleLines(*window).size();

    chooseInDialog(path);

    QCOMPARE(shownFile(*window), path);
    QCOMPARE(linesSince(before),
             (QStringList{QStringLiteral("Opening filestream: ") + path,
                          QStringLiteral("Successfully parsed ") + path, line}));
    QVERIFY(statusText(*window).contains(QStringLiteral("| image.hex (%1 B) |").arg(size)));
    QVERIFY(uploadEnabled());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("pushButtonFreeRun"))->isEnabled());
    QCOMPARE(uploaded(), expectedReports(expectedImage(size)));
}

void TestHexLoad::loadsEveryFormat_data()
{
    // FILE from tests/data and the image another tool made of it (tests/data/README.md).
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QStringList>("parsed"); // the lines after "Successfully parsed PATH"
    // The first entry of `parsed` is no line of its own but the tail of the "Successfully parsed
    // PATH" line; the test joins the two. The 23 bytes listed as left out must not reach the
    // device either, which the comparison with the .bin reference checks.
    QTest::newRow("ELF from avr-gcc, EEPROM and fuses left out")
        << "avr_fuses.elf"
        << "avr_fuses.bin"
        << QStringList{" (ELF)",
                       "EEPROM and fuse data left out: 16 bytes at 0x810000 (EEPROM), 3 bytes at "
                       "0x820000 (fuses), 1 byte at 0x830000 (lock bits), 3 bytes at 0x840000 "
                       "(signature)",
                       "Firmware image is: 408 bytes | 0% usage"};
    QTest::newRow("raw binary") << "avr_boot_gap.bin"
                                << "avr_boot_gap.bin"
                                << QStringList{" (raw binary)",
                                               "Firmware image is: 28678 bytes | 43% usage"};
    // The first entry is empty because a HEX file adds nothing after the path. It has to be there
    // all the same, since the test calls first() on the list.
    QTest::newRow("Intel HEX, as it always read")
        << "avr_boot_gap.hex"
        << "avr_boot_gap.bin" << QStringList{"", "Firmware image is: 28678 bytes | 43% usage"};
}

void TestHexLoad::loadsEveryFormat()
{
    QFETCH(QString, file);
    QFETCH(QString, reference);
    QFETCH(QStringList, parsed);
    // The copy keeps the file's own name, because the ending matters to the loader: raw bytes are
    // taken as an image under .bin, and refused under .dat in parseErrorKeepsGoodImage().
    const QString path = writeFile(file, dataFile(file));
    const int before = consoleLines(*window).size();

    chooseInDialog(path);

    // Intel HEX first, as always, then every format the loader reads.
    QCOMPARE(offeredFilters,
             (QStringList{QStringLiteral("Intel HEX (*.hex *.ihx *.ihex)"),
                          QStringLiteral("Firmware (*.hex *.ihx *.ihex *.elf *.bin)")}));
    // Turns " (ELF)" into "Successfully parsed PATH (ELF)", with the path only known now that the
    // file has been written.
    parsed.first().prepend(QStringLiteral("Successfully parsed ") + path);
    QCOMPARE(linesSince(before),
             QStringList{QStringLiteral("Opening filestream: ") + path} + parsed);
    QCOMPARE(shownFile(*window), path);
    QVERIFY(uploadEnabled());
    // The HEX row and the raw binary row share one reference, so both formats must lead to the
    // same upload.
    QCOMPARE(uploaded(), expectedReports(dataFile(reference)));
}

void TestHexLoad::cancelChangesNothing()
{
    const QString path = writeFile(QStringLiteral("first.hex"), hexText(100));
    QCOMPARE(window->loadHexFile(path), 0);
    // Taken after the load above, so that its console lines are not mistaken for something the
    // cancelled dialog wrote.
    const int before = consoleLines(*window).size();
    const QString status = statusText(*window);

    answerNextModal<QFileDialog>([](QFileDialog *dialog) { dialog->reject(); });
    f->click("pushButtonFile");

    QCOMPARE(consoleLines(*window).size(), before);
    QCOMPARE(shownFile(*window), path);
    QCOMPARE(statusText(*window), status);
    QCOMPARE(uploaded(), expectedReports(expectedImage(100)));
}

void TestHexLoad::dialogStartsInTheLoadedFilesFolder()
{
    // The next build is usually beside the last one.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("project/build")));
    const QString path = writeFile(QStringLiteral("project/build/blink.hex"), hexText(100));
    QCOMPARE(window->loadHexFile(path), 0);
    QString folder;
    // Starts as a mode other than the expected one, so the comparison below cannot pass if the
    // dialog never came up.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    answerNextModal<QFileDialog>([&](QFileDialog *dialog) {
        folder = dialog->directory().absolutePath();
        mode = dialog->fileMode();
        dialog->reject();
    });
    f->click("pushButtonFile");
    QCOMPARE(folder, QFileInfo(path).absolutePath());
    QCOMPARE(mode, QFileDialog::ExistingFile);
}

void TestHexLoad::dialogRefusesAMissingFile()
{
    const QString good = writeFile(QStringLiteral("good.hex"), hexText(300));
    chooseInDialog(good);
    const int before = consoleLines(*window).size();
    const QString missing = dir.filePath(QStringLiteral("typed-but-missing.hex"));

    // Typed into the dialog, a name that does not exist is refused there: the dialog says so
    // and stays open, and nothing is read.
    QString warning;
    bool stillOpen = false;
    // The message box opens inside the accept() call further down, while the dialog's handler is
    // still running. Its answer therefore has to be registered before the dialog is even opened.
    answerNextModal<QMessageBox>([&](QMessageBox *box) {
        warning = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    answerNextModal<QFileDialog>([&](QFileDialog *dialog) {
        typeFileName(dialog, missing);
        static_cast<QDialog *>(dialog)->accept();
        // accept() returns once the warning has been answered. Had it taken the name, the dialog
        // would be hidden by now.
        stillOpen = dialog->isVisible();
        // The refused dialog is still up, and the click on Open hex returns only when it closes.
        dialog->reject();
    });
    f->click("pushButtonFile");

    QVERIFY(stillOpen);
    QVERIFY2(warning.contains(QStringLiteral("typed-but-missing.hex")), qPrintable(warning));
    QCOMPARE(consoleLines(*window).size(), before);
    QCOMPARE(shownFile(*window), good);
}

// Takes the way around the dialog, which would refuse the name itself as in
// dialogRefusesAMissingFile(). Here the loader meets the missing file, and the window has to
// report it in both the box and the console.
void TestHexLoad::missingFileShowsBoxAndKeepsImage()
{
    const QString good = writeFile(QStringLiteral("good.hex"), hexText(300));
    chooseInDialog(good);
    const int before = consoleLines(*window).size();
    const QString missing = dir.filePath(QStringLiteral("named-but-missing.hex"));

    QString title, text, details;
    answerNextModal<QMessageBox>([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        details = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    window->openFile(missing); // named on the command line, or dropped

    QCOMPARE(title, QStringLiteral("Error"));
    QCOMPARE(text, QStringLiteral("Unable to open hex file"));
    QCOMPARE(details, missing + QLatin1Char('\n') + missingFileReason(missing));
    const QStringList lines = linesSince(before);
    // value() gives an empty string when there is no such line, so this comparison fails cleanly
    // before the size is checked. The size check in turn guards the at(1) after it.
    QCOMPARE(lines.value(0), QStringLiteral("Opening filestream: ") + missing);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines.at(1).startsWith(QStringLiteral("ERROR: Unable to open firmware file ") + missing),
        qPrintable(lines.at(1)));
    // The file both buttons act on is still the last one that loaded, and the status names it.
    QCOMPARE(shownFile(*window), good);
    QVERIFY(statusText(*window).contains(QStringLiteral("| good.hex (300 B) |")));
    QCOMPARE(uploaded(), expectedReports(expectedImage(300)));

    // A name that says no format is not told as a HEX file.
    const QString other = dir.filePath(QStringLiteral("firmware.img"));
    answerNextModal<QMessageBox>([&](QMessageBox *box) {
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    window->openFile(other);
    QCOMPARE(text, QStringLiteral("Unable to open firmware file"));
}

// A tail of the 5000-byte image left behind the 40 new bytes would show here as a wrong size or as
// extra data in the upload.
void TestHexLoad::shorterFileAfterLongerOne()
{
    chooseInDialog(writeFile(QStringLiteral("long.hex"), hexText(5000)));
    chooseInDialog(writeFile(QStringLiteral("short.hex"), hexText(40)));
    QCOMPARE(consoleLines(*window).constLast(),
             QStringLiteral("Firmware image is: 40 bytes | 0% usage"));
    QVERIFY(statusText(*window).contains(QStringLiteral("| short.hex (40 B) |")));
    QCOMPARE(uploaded(), expectedReports(expectedImage(40)));
}

void TestHexLoad::parseErrorKeepsGoodImage_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("reason"); // its start
    const QString hexBox = QStringLiteral("Unable to parse hex file");
    QByteArray broken = hexText(200);
    broken.replace(":10003000", ":10003001"); // line 4 now has a wrong type and checksum
    QTest::newRow("checksum wrong on line 4")
        << "bad.hex" << broken << hexBox << QStringLiteral("line 4: ");
    // It would load as an empty image and "upload" nothing but the start report.
    QTest::newRow("no data records")
        << "bad.hex" << QByteArray(":00000001FF\n") << hexBox
        << QStringLiteral("line 1: no data records before the end-of-file record");
    // An ELF header is 52 bytes long in 32-bit files and 64 in 64-bit ones, so 40 bytes end inside
    // it.
    QTest::newRow("ELF file cut short")
        << "bad.elf" << dataFile(QStringLiteral("avr_blink.elf")).left(40)
        << "Unable to parse ELF file" << QStringLiteral("truncated ELF header");
    QTest::newRow("none of the formats")
        << "bad.dat" << rampImage(100) << "Unable to load firmware file"
        << QStringLiteral("not an Intel HEX, ELF or raw binary (.bin) file");
    // What a slip in a build gives: a program for this computer, a HEX file under a .bin name.
    QTest::newRow("a program for this computer")
        << "blink.elf" << fileBytes(QStringLiteral("/bin/true")) << "Unable to parse ELF file"
        << QStringLiteral("a program for ");
    QTest::newRow("HEX text named .bin")
        << "blink.bin" << hexText(64) << "Unable to load raw binary file"
        << QStringLiteral("the file holds Intel HEX text, not raw image bytes: rename it to .hex");
    // A record of 16 bytes is 43 characters and a line end, so 60 characters stop in the middle of
    // the second record. The text must be recognised although it is neither complete nor free of
    // other bytes. The + binds tighter than <<, so the padding belongs to the text column.
    QTest::newRow("HEX text named .bin, cut short, Ctrl+Z padding")
        << "blink.bin" << hexText(64).left(60) + QByteArray(4, '\x1A')
        << "Unable to load raw binary file"
        << QStringLiteral("the file holds Intel HEX text, not raw image bytes: rename it to .hex");
    QTest::newRow("S-record text named .bin")
        << "blink.bin"
        << QByteArray("S00600004844521B\r\nS1130000285F245F2212226A000424290008237C2A\r\n")
        << "Unable to load raw binary file"
        << QStringLiteral("the file holds Motorola S-record text, not raw image bytes");
    // The 11 is the number of section headers in cortex_m.elf itself; if that data file is
    // rebuilt, this text may have to follow.
    QTest::newRow("ELF file cut 1 byte short")
        << "bad.elf" << dataFile(QStringLiteral("cortex_m.elf")).chopped(1)
        << "Unable to parse ELF file" << QStringLiteral("the section header table (11 entries");
    QTest::newRow("ELF file without section headers")
        << "bad.elf" << dataFile(QStringLiteral("cortex_m_nosections.elf"))
        << "Unable to parse ELF file" << QStringLiteral("the file has no section headers");
}

// Loads a good file first, then a bad one under another name, and checks that the failure is told
// while the file name, the Upload button and the image stay those of the good one.
void TestHexLoad::parseErrorKeepsGoodImage()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, text);
    QFETCH(QString, box);
    QFETCH(QString, reason);
    chooseInDialog(writeFile(QStringLiteral("good.hex"), hexText(64)));
    const QString bad = writeFile(name, text);
    const int before = consoleLines(*window).size();

    QString boxText, details;
    // Inside the handler `box` is the message box; outside it is the expected text from the data
    // row.
    answerNextModal<QMessageBox>([&](QMessageBox *box) {
        boxText = box->text();
        details = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    // The box is answered during this call, so its texts are set by the time it returns. The
    // result is -1 for a failed load, where a good one gives 0.
    QCOMPARE(window->loadHexFile(bad), -1);

    const QStringList lines = linesSince(before);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(
        lines.at(1).startsWith(QStringLiteral("ERROR: ") + bad + QStringLiteral(": ") + reason),
        qPrintable(lines.at(1)));
    QCOMPARE(boxText, box);
    QVERIFY2(details.startsWith(bad + QLatin1Char('\n') + reason), qPrintable(details));
    // The window has no command-line options to offer.
    QVERIFY2(!details.contains(QLatin1String("--format")) &&
                 !details.contains(QLatin1String("vantrel-cli")),
             qPrintable(details));
    QVERIFY(uploadEnabled());
    QCOMPARE(shownFile(*window), dir.filePath(QStringLiteral("good.hex")));
    QCOMPARE(uploaded(), expectedReports(expectedImage(64)));
}

void TestHexLoad::pathWithNonAsciiCharacters()
{
    const QString path =
        writeFile(QStringLiteral("f\u00fcr-\u0444\u0430\u0439\u043b.hex"), hexText(20));
    QCOMPARE(window->loadHexFile(path), 0);
    // The last line is the image size, so the line naming the path is the one before it.
    QCOMPARE(consoleLines(*window).value(consoleLines(*window).size() - 2),
             QStringLiteral("Successfully parsed ") + path);
}

void TestHexLoad::fileGivenAtStartLoadsAfterStartupLines()
{
    const QString path = writeFile(QStringLiteral("given.hex"), hexText(500));
    // The new window is built before the assignment destroys the one from init(), so the two exist
    // together for a moment. `window` points at the old one until the next line.
    f->window = std::make_unique<Vantrel>();
    window = f->window.get();
    // Called before waiting for startup on purpose: the load must not put its lines among the
    // startup lines, which the comparison below checks.
    window->openFile(path); // as main() does with a file named on the command line
    QVERIFY(waitForStartup(*window));
    // Skips the first three lines and takes four: the last startup line and, straight after it,
    // the three lines of the load.
    QCOMPARE(consoleLines(*window).mid(3, 4),
             (QStringList{QStringLiteral("libusb started"),
                          QStringLiteral("Opening filestream: ") + path,
                          QStringLiteral("Successfully parsed ") + path,
                          QStringLiteral("Firmware image is: 500 bytes | 0% usage")}));
    // As after Open hex: the board can be reset into its bootloader afterwards.
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("pushButtonProg"))->isEnabled());
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("pushButtonFreeRun"))->isEnabled());
    QVERIFY(statusText(*window).contains(QStringLiteral("| given.hex (500 B) |")));
    // This window has not been through the wait in init(), so the board must be shown as ready
    // before uploaded() clicks Upload.
    QTRY_VERIFY_WITH_TIMEOUT(boardShownReady(*window), 5000);
    QCOMPARE(uploaded(), expectedReports(expectedImage(500)));
}

void TestHexLoad::droppedFile_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("taken");
    QTest::newRow("one local file") << "file" << true;
    QTest::newRow("one ELF file") << "elf" << true;
    QTest::newRow("two files") << "two" << false;
    QTest::newRow("a web address") << "web" << false;
    QTest::newRow("text") << "text" << false;
}

// Sends the drag events straight to the window, as the platform would deliver them. Only a single
// local file is to be taken; each other kind must leave the console, the status and the Upload
// button untouched.
void TestHexLoad::droppedFile()
{
    QFETCH(QString, what);
    QFETCH(bool, taken);
    const bool elf = what == QLatin1String("elf");
    const QString path =
        elf ? writeFile(QStringLiteral("dropped.elf"), dataFile(QStringLiteral("avr_blink.elf")))
            : writeFile(QStringLiteral("dropped.hex"), hexText(77));
    QMimeData data;
    if (what == QLatin1String("file") || elf)
        data.setUrls({QUrl::fromLocalFile(path)});
    if (what == QLatin1String("two"))
        data.setUrls({QUrl::fromLocalFile(path), QUrl::fromLocalFile(path)});
    if (what == QLatin1String("web"))
        data.setUrls({QUrl(QStringLiteral("https://example.invalid/dropped.hex"))});
    // The text is the path of a file that exists, so it is refused for being plain text and not
    // for naming nothing.
    if (what == QLatin1String("text"))
        data.setText(path);
    const int before = consoleLines(*window).size();

    // Over the console, where a user is most likely to let go.
    QWidget *console = window->findChild<QTextEdit *>(QStringLiteral("textEditConsole"));
    // The events go to the window and not to the console, so the position has to be in the
    // window's coordinates.
    const QPoint at = console->mapTo(window, console->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    // Sent even when the enter event was refused. A real drag would not get this far, but here the
    // drop handler has to turn the data down by itself.
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window, &drop);

    // init() gave this row a new window with nothing loaded, so a refused drop must leave "no
    // file" and a disabled Upload.
    if (!taken) {
        QCOMPARE(consoleLines(*window).size(), before);
        QVERIFY(!uploadEnabled());
        QVERIFY(statusText(*window).contains(QStringLiteral("| no file |")));
        return;
    }
    // 352 is the size of the image in avr_blink.elf, 77 that of the HEX file written above. Both
    // are below the 656 bytes that make 1%.
    QCOMPARE(consoleLines(*window).mid(before),
             (QStringList{
                 QStringLiteral("Opening filestream: ") + path,
                 QStringLiteral("Successfully parsed ") + path +
                     (elf ? QStringLiteral(" (ELF)") : QString()),
                 QStringLiteral("Firmware image is: %1 bytes | 0% usage").arg(elf ? 352 : 77)}));
    QCOMPARE(shownFile(*window), path);
    QVERIFY(uploadEnabled());
}

// Creates a QApplication, which the window and its dialogs need, and runs the test slots in the
// order they are declared.
QTEST_MAIN(TestHexLoad)
#include "tst_hexload.moc"
