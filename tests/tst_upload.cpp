// SPDX-License-Identifier: MIT
// Upload actions of the window against the virtual bootloader: the Upload button, Auto Upload,
// one upload at a time, the image snapshot, and closing the window mid-upload.
#include "devicerecord.h"
#include "exitcounter.h"
#include "hexfiles.h"
#include "modal.h"
#include "testdata.h"
#include "window/elidedlabel.h"
#include "windowdevice.h"
#include "words/messages.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextEdit>

#include <libusb.h>

namespace {
const QString kStarting = QStringLiteral("Starting Application...");
const QString kAuto = QStringLiteral("Auto flashing...");
const QString kBusy = QStringLiteral("An upload is already running, wait for it to finish");
} // namespace

class TestUpload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup() { f.reset(); }

    void uploadButtonSendsLoadedImage();
    void uploadWithoutDevice();
    void fileWithoutDataIsRefused();
    void secondClickIsRefused();
    void autoUploadNeedsAFile();
    void autoUploadBorderCycle();
    void keyboardUploadThenSpaceArmsNothing();
    void shortcutsPressTheButtons();
    void autoUploadFollowsTheFile();
    void autoUploadSaysWhatStartedIt();
    void autoUploadStartsOnArrival_data();
    void autoUploadStartsOnArrival();
    void autoUploadOncePerArrival();
    void autoUploadBoardsThatLeave_data();
    void autoUploadBoardsThatLeave();
    void readyReportsInARowStartOneUpload();
    void failedBlockWaitsForReplug();
    void brokenFileKeepsWatchingAndFixedOneGoesOut();
    void failedOpenKeepsTheFollowedFile();
    void statusFollowsTheUpload_data();
    void statusFollowsTheUpload();
    void laterFailureIsNeverShownAsDone();
    void autoUploadRunAfterAFailureShowsANormalBar();
    void newFileClearsTheLastResult_data();
    void newFileClearsTheLastResult();
    void narrowStatusKeepsNameAndStateWhole();
    void probesWaitForTheUpload();
    void reloadDuringUploadKeepsBytes();
    void closingMidUploadStopsCleanly();

private:
    QString writeHex(const QByteArray &image, const QString &name = QStringLiteral("fw.hex"));
    int count(const QString &line) const { return f->lines().count(line); }
    bool waitForLine(const QString &line, int times = 1, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return count(line) >= times; }, timeoutMs);
    }
    void arm() { f->click("pushButtonFreeRun"); }
    void clickUpload() { f->click("pushButtonProg"); }
    QProgressBar *bar() const { return f->window->findChild<QProgressBar *>(); }
    // The bar in the window's own colours: not marked as failed.
    bool barLooksNormal() const
    {
        return bar()->palette().color(QPalette::Highlight) ==
               f->window->palette().color(QPalette::Highlight);
    }
    bool loadAndFind(const QByteArray &image);

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<WindowOnDevice> f;
};

void TestUpload::init()
{
    f = std::make_unique<WindowOnDevice>();
    path.clear();
}

QString TestUpload::writeHex(const QByteArray &image, const QString &name)
{
    const QString p = dir.filePath(name);
    QFile file(p);
    const QByteArray text = hexText(image);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(p));
    return p;
}

// Loads `image` as the user's file and lets a probe find the device.
bool TestUpload::loadAndFind(const QByteArray &image)
{
    path = writeHex(image);
    return f->window->loadHexFile(path) == 0 && f->tick() && boardShownReady(*f->window);
}

void TestUpload::uploadButtonSendsLoadedImage()
{
    const QByteArray image = rampImage(5000);
    QVERIFY(loadAndFind(image));
    writeHex(rampImage(5000, 9)); // the file changes on disk; Upload sends what was loaded
    clickUpload();
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
    QCOMPARE(f->window->findChild<QProgressBar *>()->value(), 100);
    QVERIFY(
        f->lines().constLast().startsWith(QStringLiteral("Uploaded 5000 bytes in 20 blocks in ")));
    // A manual upload is not Auto Upload's: armed with the board still there, it sends the
    // file as it is now at once.
    f->vdev->clearRecord();
    arm();
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 1);
    QCOMPARE(receivedData(*f->vdev), expectedReports(rampImage(5000, 9)));
}

void TestUpload::uploadWithoutDevice()
{
    QVERIFY(loadAndFind(rampImage(10)));
    f->vdev->unplug();
    QVERIFY(waitForLine(QStringLiteral("USB Device disconnected")));
    clickUpload(); // no presence check first: the worker says what is wrong
    const QString notFound = QStringLiteral("Could not find device, check your permissions?");
    QVERIFY(waitForLine(notFound));
    QVERIFY(f->waitForUploadEnd());
    const QStringList lines = f->lines();
    QCOMPARE(
        lines.mid(lines.indexOf(notFound)),
        (QStringList{notFound, QStringLiteral("No board is attached: no 03EB:2067 device in its "
                                              "bootloader was found; put the board into its "
                                              "bootloader (usually: press reset) and check the "
                                              "cable")}));
    QVERIFY(f->vdev->reports().isEmpty());
    // Said where the eye goes, without blaming permissions: there is no board.
    QCOMPARE(bar()->text(), QStringLiteral("No board attached"));
    QVERIFY2(
        statusText(*f->window).startsWith(QStringLiteral("No board attached \u00b7 No device")),
        qPrintable(statusText(*f->window)));
    QVERIFY(f->window->findChild<QLabel *>(QStringLiteral("labelStatus"))
                ->toolTip()
                .contains(QStringLiteral("put the board into its bootloader")));
}

void TestUpload::fileWithoutDataIsRefused()
{
    const QByteArray image = rampImage(700, 3);
    QVERIFY(loadAndFind(image));
    // Only an end-of-file record: loaded, it would send just the start report as a success.
    const QString empty = dir.filePath(QStringLiteral("empty.hex"));
    QFile file(empty);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(":00000001FF\n") == 12);
    file.close();
    QString text, details;
    answerNextModal<QMessageBox>([&](QMessageBox *box) {
        text = box->text();
        details = box->informativeText();
        box->button(QMessageBox::Ok)->click();
    });
    QCOMPARE(f->window->loadHexFile(empty), -1);
    QCOMPARE(text, QStringLiteral("Unable to parse hex file"));
    QCOMPARE(details, empty + QStringLiteral("\nline 1: no data records before the end-of-file "
                                             "record: there is nothing to upload"));

    // Upload sends the image loaded before, whole.
    clickUpload();
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
}

void TestUpload::secondClickIsRefused()
{
    const QByteArray image = rampImage(65535);
    QVERIFY(loadAndFind(image));
    f->vdev->setLatency(5);
    f->vdev->setSharedInterface(true); // a second claim would succeed, so an overlap would show
    clickUpload();
    QVERIFY(f->vdev->waitForReports(2, 5000));
    QVERIFY(!f->button("pushButtonProg")->isEnabled()); // nothing to click while it runs
    clickUpload();
    QTest::keyClick(f->window.get(), Qt::Key_U, Qt::ControlModifier);
    QCOMPARE(count(kBusy), 0);
    // Asked of the core some other way, a second upload is refused and starts nothing.
    QVERIFY(!f->window->findChild<DeviceService *>()->startUpload(image, UploadKind::Manual));
    QVERIFY(f->waitForUploadEnd(20000));
    QVERIFY(f->button("pushButtonProg")->isEnabled());
    QCOMPARE(count(kStarting), 1);
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
    QVERIFY(!f->vdev->claimsOverlapped());
}

void TestUpload::autoUploadNeedsAFile()
{
    // Before a file has loaded there is nothing to arm: the click and the shortcut do nothing.
    f->window->show();
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));
    QTRY_VERIFY(boardShownReady(*f->window));
    const QStringList before = f->lines();
    arm();
    QTest::keyClick(f->window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f->lines(), before);
    QVERIFY(!armedShown(*f->window));
    QVERIFY(f->button("pushButtonFreeRun")->styleSheet().isEmpty());
    QVERIFY(!f->button("pushButtonProg")->isEnabled());
    QVERIFY(!f->button("pushButtonFreeRun")->isEnabled());
    QVERIFY(statusText(*f->window).endsWith(QStringLiteral("no file | Auto off")));
}

void TestUpload::autoUploadBorderCycle()
{
    QVERIFY(loadAndFind(rampImage(16)));
    const QString green = QStringLiteral("border: 1px solid green;");
    const QString none = QStringLiteral("border: none;");
    const QString armedLine = QStringLiteral("Auto Upload armed: %1 is sent to each board that "
                                             "arrives in its bootloader, and to a waiting board "
                                             "again when it changes")
                                  .arg(path);
    int arms = 0;
    int offs = 0;
    QPushButton *button = f->button("pushButtonFreeRun");
    QVERIFY(button->isCheckable());
    QVERIFY(!button->isChecked());
    for (const QString &expected : {green, none, green, none}) {
        arm();
        const bool armed = expected == green;
        (armed ? arms : offs)++;
        QVERIFY2(button->styleSheet().contains(expected), qPrintable(button->styleSheet()));
        QCOMPARE(button->isChecked(), armed);
        QCOMPARE(count(armedLine), arms);
        QCOMPARE(count(QStringLiteral("Auto Upload off")), offs);
        QVERIFY(
            statusText(*f->window)
                .endsWith(armed ? QStringLiteral("| Auto armed") : QStringLiteral("| Auto off")));
        QVERIFY(f->waitForUploadEnd());
    }
}

void TestUpload::keyboardUploadThenSpaceArmsNothing()
{
    QVERIFY(loadAndFind(rampImage(65535)));
    f->vdev->setLatency(5);
    f->window->show();
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));
    QPushButton *upload = f->button("pushButtonProg");
    QPushButton *autoUpload = f->button("pushButtonFreeRun");
    upload->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(upload->hasFocus());

    QTest::keyClick(upload, Qt::Key_Space);
    QVERIFY(f->vdev->waitForReports(2, 5000));
    QVERIFY(!upload->isEnabled());
    // Space again, wherever the focus went when Upload was disabled: nothing is armed.
    QWidget *focused = QApplication::focusWidget();
    QVERIFY(focused);
    QVERIFY(focused != autoUpload);
    QTest::keyClick(focused, Qt::Key_Space);
    QTest::keyClick(focused, Qt::Key_Return);
    QVERIFY(!autoUpload->isChecked());
    QVERIFY(statusText(*f->window).endsWith(QStringLiteral("| Auto off")));

    // Once the upload is over, the focus is back on Upload, where the user left it.
    QVERIFY(f->waitForUploadEnd(20000));
    QTRY_COMPARE(QApplication::focusWidget(), upload);
    QCOMPARE(count(kStarting), 1);
    QCOMPARE(count(kAuto), 0);
}

void TestUpload::shortcutsPressTheButtons()
{
    QVERIFY(loadAndFind(rampImage(3000)));
    f->window->show();
    QVERIFY(QTest::qWaitForWindowActive(f->window.get()));

    QTest::keyClick(f->window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(armedShown(*f->window));
    QVERIFY(statusText(*f->window).endsWith(QStringLiteral("| Auto armed")));
    QTest::keyClick(f->window.get(), Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!armedShown(*f->window));
    QVERIFY(statusText(*f->window).endsWith(QStringLiteral("| Auto off")));

    QTest::keyClick(f->window.get(), Qt::Key_U, Qt::ControlModifier);
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());

    bool dialogShown = false;
    answerNextModal<QFileDialog>([&dialogShown](QFileDialog *dialog) {
        dialogShown = true;
        dialog->reject();
    });
    QTest::keyClick(f->window.get(), Qt::Key_O, Qt::ControlModifier);
    QTRY_VERIFY(dialogShown);
}

void TestUpload::autoUploadFollowsTheFile()
{
    const QByteArray first = rampImage(3000, 1);
    QVERIFY(loadAndFind(first));
    f->vdev->setLeaveAfterStartReport(true);
    arm();
    QVERIFY(f->tick()); // the device is reported ready: the upload starts on that report
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(f->lines().mid(f->lines().indexOf(kAuto), 4),
             (QStringList{kAuto, QStringLiteral("Opening filestream: ") + path,
                          QStringLiteral("Successfully parsed ") + path,
                          QStringLiteral("Firmware image is: 3000 bytes | 4% usage")}));
    QCOMPARE(receivedData(*f->vdev), expectedReports(first));

    // The device runs its application; the developer rebuilds; the device comes back, and its
    // arrival alone starts the next upload.
    QVERIFY(waitForLine(QStringLiteral("USB Device disconnected")));
    const QByteArray second = rampImage(4500, 2);
    writeHex(second);
    f->vdev->clearRecord();
    f->vdev->plug();
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 2);
    QCOMPARE(receivedData(*f->vdev), expectedReports(second));
}

void TestUpload::autoUploadSaysWhatStartedIt()
{
    // Each cycle starts with a time-stamped line naming its cause, and the status bar tells
    // whether the file's current content has reached the board.
    const QRegularExpression cycle(
        QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] Auto Upload: (.*)$"));
    auto causes = [&] {
        QStringList found;
        for (const QString &line : f->lines()) {
            const auto m = cycle.match(line);
            if (m.hasMatch())
                found << m.captured(1);
        }
        return found;
    };
    QVERIFY(loadAndFind(rampImage(1000, 1)));
    arm(); // the board is there: sent at once
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(causes(), QStringList{QStringLiteral("armed")});
    QTRY_VERIFY(statusText(*f->window).contains(QStringLiteral("| fw.hex uploaded ")));
    QVERIFY(f->lines()
                .value(f->lines().indexOf(kAuto) - 1)
                .endsWith(QStringLiteral("] Auto Upload: armed")));

    // Rebuilt while the board waits in its bootloader: sent at once.
    writeHex(rampImage(1000, 2));
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(causes(), (QStringList{QStringLiteral("armed"), QStringLiteral("file changed")}));

    // Rebuilt with no board there: said, and sent when one arrives.
    f->vdev->unplug();
    QVERIFY(waitForLine(QStringLiteral("USB Device disconnected")));
    f->vdev->clearRecord();
    writeHex(rampImage(1000, 3));
    QTRY_VERIFY(
        statusText(*f->window).contains(QStringLiteral("fw.hex changed, waiting for a board")));
    f->vdev->plug();
    QVERIFY(waitForLine(kStarting, 3));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(causes().constLast(), QStringLiteral("board arrived"));
    QCOMPARE(receivedData(*f->vdev), expectedReports(rampImage(1000, 3)));
}

void TestUpload::autoUploadStartsOnArrival_data()
{
    QTest::addColumn<bool>("hotplug");
    QTest::addColumn<int>("pollMs");
    // With events the arrival alone starts it (no poll at all); without them the poll finds
    // the device.
    QTest::newRow("arrival event, no poll") << true << 0;
    QTest::newRow("poll, no events") << false << 200;
}

void TestUpload::autoUploadStartsOnArrival()
{
    QFETCH(bool, hotplug);
    QFETCH(int, pollMs);
    if (hotplug && !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG))
        QSKIP("libusb gives no device events here (Windows): the poll finds arrivals");
    f.reset();
    VirtualBootloader vdev;
    vdev.addDevice();
    vdev.unplug();
    vdev.setLeaveAfterStartReport(true);
    DeviceOptions options;
    options.hotplug = hotplug;
    options.pollPeriodMs = pollMs;
    Vantrel window(options);
    const QByteArray image = rampImage(1234, 3);
    const QString file = writeHex(image);
    QCOMPARE(window.loadHexFile(file), 0);
    clickButton(window, "pushButtonFreeRun");

    vdev.plug();
    QTRY_VERIFY_WITH_TIMEOUT(consoleLines(window).contains(kStarting), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!uploadShown(window), 5000);
    QCOMPARE(receivedData(vdev), expectedReports(image));
    QCOMPARE(consoleLines(window).count(kAuto), 1);
}

void TestUpload::autoUploadOncePerArrival()
{
    // The device stays in its bootloader after the upload (a bootloader that does not jump,
    // or an application that re-enters it at once): it is not written again and again.
    const QByteArray image = rampImage(2000);
    QVERIFY(loadAndFind(image));
    arm();
    QVERIFY(f->tick());
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    // Told once the board has stayed past the grace time, and only once.
    QTRY_COMPARE_WITH_TIMEOUT(count(messages::stillInBootloader()), 1, kLeavingGraceMs + 5000);
    for (int i = 0; i < 3; ++i)
        QVERIFY(f->tick());
    QCOMPARE(count(kAuto), 1);
    QCOMPARE(count(messages::stillInBootloader()), 1);
    QCOMPARE(f->vdev->reports().size(), 9);

    // Seen gone and back: a new arrival, uploaded again.
    f->vdev->unplug();
    QVERIFY(waitForLine(QStringLiteral("USB Device disconnected")));
    f->vdev->plug();
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 2);
}

void TestUpload::autoUploadBoardsThatLeave_data()
{
    QTest::addColumn<int>("resetMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("100 ms, as most boards") << int(VirtualBootloader::kDefaultResetDelayMs);
    QTest::newRow("500 ms, a slow board") << 500;
}

void TestUpload::autoUploadBoardsThatLeave()
{
    // A bench: each board flashed starts its application and, a while after the start report,
    // the next one is there in its bootloader. Neither is it said to stay in its bootloader,
    // nor is anything sent to it while it leaves.
    QFETCH(int, resetMs);
    const QByteArray image = rampImage(3000);
    QVERIFY(loadAndFind(image));
    f->vdev->setReenumerateAfterStartReport(true);
    f->vdev->setResetDelay(resetMs);
    // Each upload takes longer than the one-second presence check, which falls due meanwhile.
    f->vdev->setLatency(100);
    arm();
    QVERIFY(waitForLine(kStarting, 3, 30000));
    arm(); // off: the board keeps coming back
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(messages::stillInBootloader()), 0);
    const QStringList failures =
        f->lines().filter(QRegularExpression(QStringLiteral("ERROR|fail")));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QLatin1Char('\n'))));
    const QVector<QByteArray> once = expectedReports(image);
    QCOMPARE(receivedData(*f->vdev).mid(0, 3 * once.size()), once + once + once);
    // Each upload went to a board of its own arrival: one departure before each next one.
    QVERIFY(count(QStringLiteral("USB Device disconnected")) >= 2);
}

void TestUpload::readyReportsInARowStartOneUpload()
{
    // Two probes back to back (an arrival and a poll tick): the second report arrives while the
    // upload the first one started is queued or running. It was probed before that upload, so
    // it neither starts another nor says that one is running.
    const QByteArray image = rampImage(3000);
    QVERIFY(loadAndFind(image));
    arm();
    DeviceService &device = *f->window->findChild<DeviceService *>();
    QSignalSpy reports(&device, &DeviceService::probed);
    device.probeNow();
    device.probeNow();
    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 2, 5000);
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 1);
    QCOMPARE(count(kBusy), 0);
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
}

void TestUpload::failedBlockWaitsForReplug()
{
    const QByteArray image = rampImage(2000);
    QVERIFY(loadAndFind(image));
    f->vdev->setFault(2, VirtualBootloader::Fault::Stall);
    arm();
    QVERIFY(f->tick());
    QVERIFY(waitForLine(QStringLiteral("ERROR[LIBUSB_ERROR_PIPE]: Could not write block [2]")));
    QVERIFY(f->waitForUploadEnd());

    // Reports went out, so the device is not sent the image again on the same arrival.
    f->vdev->clearFaults();
    QVERIFY(f->tick());
    QVERIFY(f->tick());
    QCOMPARE(count(kAuto), 1);
    f->vdev->unplug();
    QVERIFY(waitForLine(QStringLiteral("USB Device disconnected")));
    f->vdev->clearRecord();
    f->vdev->plug();
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 2);
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
}

void TestUpload::brokenFileKeepsWatchingAndFixedOneGoesOut()
{
    QVERIFY(loadAndFind(rampImage(700)));
    QFile::remove(path); // a build that writes the file in two steps, caught in between
    const QString reason = missingFileReason(path);
    const QString missingLine =
        QStringLiteral("ERROR: Unable to open firmware file %1: %2").arg(path, reason);

    arm(); // told at arming, at once
    QPointer<QMessageBox> box = f->window->findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY(!box->isModal()); // the event loop, the probes and Auto Upload go on behind it
    QCOMPARE(box->text(), QStringLiteral("Unable to open hex file"));
    QCOMPARE(box->informativeText(), path + QLatin1Char('\n') + reason);

    // The same failure again: probes still run and report, and nothing more is said.
    for (int i = 0; i < 3; ++i)
        QVERIFY(f->tick());
    QCOMPARE(count(missingLine), 1);
    QCOMPARE(count(kAuto), 0); // only said when an upload starts
    QVERIFY(f->vdev->reports().isEmpty());

    // Half written and left so: a new reason, told once it has stayed so a moment, in the same
    // one box.
    QFile half(path);
    QVERIFY(half.open(QIODevice::WriteOnly));
    half.write(hexText(rampImage(64)).left(30));
    half.close();
    const QString partial = QStringLiteral("ERROR: ") + path + QStringLiteral(": line");
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().filter(partial).size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(f->window->findChildren<QMessageBox *>().size(), 1, 5000);
    QVERIFY(armedShown(*f->window));

    // Written in full while the box is still open: the waiting board is sent it at once.
    const QByteArray fresh = rampImage(900, 5);
    writeHex(fresh);
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 1);
    QCOMPARE(receivedData(*f->vdev), expectedReports(fresh));
    QCOMPARE(f->lines().filter(partial).size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!f->window->findChild<QMessageBox *>(), 5000); // its news is old
}

void TestUpload::failedOpenKeepsTheFollowedFile()
{
    const QByteArray image = rampImage(1500, 4);
    QVERIFY(loadAndFind(image));
    const QString good = path;
    arm();
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    const QString missing = dir.filePath(QStringLiteral("typo.hex"));
    answerNextModal<QMessageBox>([](QMessageBox *box) { box->button(QMessageBox::Ok)->click(); });
    QCOMPARE(f->window->loadHexFile(missing), -1);
    QVERIFY(statusText(*f->window).contains(QStringLiteral("| fw.hex uploaded ")));

    // Auto Upload follows the file that last loaded, not the one that failed: the board's next
    // arrival is sent the good file again.
    f->vdev->clearRecord();
    f->vdev->unplug();
    QVERIFY(waitForLine(QStringLiteral("USB Device disconnected")));
    f->vdev->plug();
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    const QStringList lines = f->lines();
    QCOMPARE(lines.value(lines.lastIndexOf(kAuto) + 1),
             QStringLiteral("Opening filestream: ") + good);
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
}

void TestUpload::statusFollowsTheUpload_data()
{
    QTest::addColumn<int>("stalledBlock");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("barText");
    QTest::newRow("completed") << -2 << "Upload done"
                               << "100%";
    // Blocks are counted from 1 for people: the 31st of the image's 256.
    QTest::newRow("stalled at block 30") << 30 << "Upload failed at block 31 of 256"
                                         << "Failed at block 31 of 256";
}

void TestUpload::statusFollowsTheUpload()
{
    QFETCH(int, stalledBlock);
    QFETCH(QString, after);
    QFETCH(QString, barText);
    QVERIFY(loadAndFind(rampImage(65535)));
    QVERIFY(statusText(*f->window)
                .startsWith(
                    QStringLiteral("Loaded, not uploaded \u00b7 Device ready | fw.hex (65535 B)")));
    if (stalledBlock >= 0)
        f->vdev->setFault(stalledBlock, VirtualBootloader::Fault::Stall);
    f->vdev->setLatency(2);
    clickUpload();
    QTRY_VERIFY_WITH_TIMEOUT(
        QRegularExpression(QStringLiteral("^Uploading [1-9][0-9]?% \\| fw.hex"))
            .match(statusText(*f->window))
            .hasMatch(),
        10000);
    QVERIFY(f->waitForUploadEnd(20000));
    QVERIFY2(statusText(*f->window).startsWith(after + QStringLiteral(" \u00b7 ")),
             qPrintable(statusText(*f->window)));
    // The bar says how it ended; a failure is not left looking like an upload still going.
    QCOMPARE(bar()->text(), barText);
    QCOMPARE(barLooksNormal(), stalledBlock < 0);
}

void TestUpload::laterFailureIsNeverShownAsDone()
{
    QVERIFY(loadAndFind(rampImage(3000)));
    clickUpload();
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QProgressBar *bar = this->bar();
    QCOMPARE(bar->text(), QStringLiteral("100%"));

    // The board is gone: the next upload fails before any block, and the bar starts again.
    f->vdev->unplug();
    QVERIFY(waitForLine(QStringLiteral("USB Device disconnected")));
    clickUpload();
    QVERIFY(f->waitForUploadEnd());
    QTRY_VERIFY(statusText(*f->window).startsWith(QStringLiteral("No board attached")));
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->text(), QStringLiteral("No board attached"));

    // Back, uploaded, and then the file fails to load: neither bar says "Upload done" / 100 %.
    f->vdev->plug();
    QVERIFY(waitForLine(QStringLiteral("Found USB Device!"), 2));
    clickUpload();
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(bar->text(), QStringLiteral("100%"));
    QFile::remove(path);
    answerNextModal<QMessageBox>([](QMessageBox *box) {
        QCOMPARE(box->icon(), QMessageBox::Critical);
        box->button(QMessageBox::Ok)->click();
    });
    QCOMPARE(f->window->loadHexFile(path), -1);
    // The board's part says what it does after its start report, whether it has gone yet or not.
    QVERIFY2(statusText(*f->window).startsWith(QStringLiteral("Load failed \u00b7 ")),
             qPrintable(statusText(*f->window)));
    QVERIFY(!bar->isTextVisible());
    QCOMPARE(bar->value(), 0);
}

void TestUpload::autoUploadRunAfterAFailureShowsANormalBar()
{
    const QByteArray image = rampImage(5000);
    QVERIFY(loadAndFind(image));
    f->vdev->setFault(3, VirtualBootloader::Fault::Stall);
    clickUpload();
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(bar()->text(), QStringLiteral("Failed at block 4 of 20"));
    QVERIFY(!barLooksNormal());
    QVERIFY(bar()->accessibleDescription().startsWith(
        QStringLiteral("Upload failed at block 4 of 20, the application was not started: put "
                       "the board into its bootloader again")));

    // Auto Upload's run begins (armed with the board there): from its first moment the bar is
    // an upload's again, in the usual colour, and read out so.
    f->vdev->clearFaults();
    f->vdev->clearRecord();
    f->vdev->setLatency(10);
    QSignalSpy started(f->window->findChild<DeviceService *>(), &DeviceService::uploadStarted);
    arm();
    QVERIFY(started.size() == 1 || started.wait(5000));
    QVERIFY(uploadShown(*f->window));
    QVERIFY(barLooksNormal());
    QVERIFY2(!bar()->text().contains(QStringLiteral("Failed")), qPrintable(bar()->text()));
    QCOMPARE(bar()->accessibleDescription(), QStringLiteral("Upload running."));
    QVERIFY(f->vdev->waitForReports(2, 5000));
    QVERIFY(barLooksNormal());
    QVERIFY(!bar()->text().contains(QStringLiteral("Failed")));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(bar()->text(), QStringLiteral("100%"));
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
}

void TestUpload::newFileClearsTheLastResult_data()
{
    QTest::addColumn<bool>("duringUpload");
    QTest::newRow("after the upload") << false;
    QTest::newRow("while it runs") << true;
}

void TestUpload::newFileClearsTheLastResult()
{
    QFETCH(bool, duringUpload);
    QVERIFY(loadAndFind(rampImage(20000, 1)));
    if (duringUpload)
        f->vdev->setLatency(5);
    clickUpload();
    if (duringUpload)
        QVERIFY(f->vdev->waitForReports(2, 5000));
    else
        QVERIFY(f->waitForUploadEnd());
    const QString blink = writeHex(rampImage(3000, 2), QStringLiteral("blink.hex"));
    QCOMPARE(f->window->loadHexFile(blink), 0);
    QVERIFY(f->waitForUploadEnd(20000));
    QVERIFY(waitForLine(kStarting));

    // The old file's "Upload done" does not sit beside the new one.
    const QString status = statusText(*f->window);
    QVERIFY2(status.startsWith(QStringLiteral("Loaded, not uploaded \u00b7 ")) &&
                 status.contains(QStringLiteral(" | blink.hex (3000 B)")),
             qPrintable(status));
    QVERIFY2(!status.contains(QStringLiteral("Upload done")), qPrintable(status));
    QVERIFY(!bar()->isTextVisible());
    QCOMPARE(bar()->value(), 0);
    QCOMPARE(bar()->accessibleDescription(), QStringLiteral("No upload running."));

    // Uploaded, it is this file's result that shows.
    f->vdev->setLatency(0);
    clickUpload();
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    QVERIFY2(statusText(*f->window).startsWith(QStringLiteral("Upload done \u00b7 ")) &&
                 statusText(*f->window).contains(QStringLiteral(" | blink.hex (3000 B)")),
             qPrintable(statusText(*f->window)));
    QCOMPARE(bar()->text(), QStringLiteral("100%"));
}

void TestUpload::narrowStatusKeepsNameAndStateWhole()
{
    // A failed automatic upload: the longest state beside a file and its note, in the window's
    // fixed width. Parts that something else shows too give way; the state and the name do not.
    f->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
    path = writeHex(rampImage(65535), QStringLiteral("blink.hex"));
    QCOMPARE(f->window->loadHexFile(path), 0);
    QVERIFY(f->tick());
    f->vdev->setFault(250, VirtualBootloader::Fault::Stall);
    arm();
    QVERIFY(waitForLine(QStringLiteral("ERROR[LIBUSB_ERROR_PIPE]: Could not write block [250]")));
    QVERIFY(f->waitForUploadEnd());
    QTRY_VERIFY(statusText(*f->window).contains(QStringLiteral("not uploaded | Auto armed")));

    auto *state = f->window->findChild<ElidedLabel *>(QStringLiteral("labelStatus"));
    auto *file = f->window->findChild<ElidedLabel *>(QStringLiteral("labelFile"));
    QCOMPARE(state->text(),
             QStringLiteral("Upload failed at block 251 of 256 \u00b7 Device ready"));
    QTRY_VERIFY(file->width() > 0 && state->width() > 0);
    const QString stateShown = state->shownText(state->contentsRect().width());
    const QString fileShown = file->shownText(file->contentsRect().width());
    // Both whole lines would not fit beside each other: something had to give.
    QVERIFY(state->fontMetrics().horizontalAdvance(state->text()) +
                file->fontMetrics().horizontalAdvance(file->text()) >
            f->window->statusBar()->width());
    QVERIFY2(stateShown.startsWith(QStringLiteral("Upload failed at block 251 of 256")),
             qPrintable(stateShown));
    QVERIFY2(fileShown.startsWith(QStringLiteral("blink.hex")), qPrintable(fileShown));
    QVERIFY(!fileShown.contains(QChar(0x2026)));
    QVERIFY(state->fontMetrics().horizontalAdvance(stateShown) <= state->contentsRect().width());
    QVERIFY(file->fontMetrics().horizontalAdvance(fileShown) <= file->contentsRect().width());
    QVERIFY(!state->geometry().intersects(file->geometry()));
}

void TestUpload::probesWaitForTheUpload()
{
    const QByteArray image = rampImage(65535);
    QVERIFY(loadAndFind(image));
    // Long enough for the poll to fall due during the upload, at least once.
    f->vdev->setLatency(5);
    f->vdev->setSharedInterface(true); // a probe or second upload could claim, and would show
    f->vdev->clearRecord();
    clickUpload();
    QVERIFY(f->vdev->waitForReports(2, 5000));
    f->window->findChild<QTextEdit *>()->clear();
    f->window->findChild<DeviceService *>()->probeNow(); // asked for during the upload
    QVERIFY(f->waitForUploadEnd(20000));
    QVERIFY(f->tick());
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
    QVERIFY(!f->vdev->reportsInterleaved());
    QVERIFY(!f->vdev->claimsOverlapped());
    // No false departure in the middle of the upload.
    QCOMPARE(count(QStringLiteral("USB Device disconnected")), 0);
}

void TestUpload::reloadDuringUploadKeepsBytes()
{
    const QByteArray image = rampImage(20000, 7);
    QVERIFY(loadAndFind(image));
    f->vdev->setLatency(5);
    clickUpload();
    QVERIFY(f->vdev->waitForReports(3, 5000));
    QCOMPARE(f->window->loadHexFile(writeHex(rampImage(20000, 8), QStringLiteral("other.hex"))), 0);
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
}

void TestUpload::closingMidUploadStopsCleanly()
{
    QVERIFY(loadAndFind(rampImage(65535)));
    f->vdev->setLatency(20);
    clickUpload();
    QVERIFY(f->vdev->waitForReports(3, 5000));
    exitcounter::reset();
    f->window.reset();
    QCOMPARE(exitcounter::calls(), 1);
    QVERIFY(f->vdev->reports().size() < 257); // stopped: no start report
    using Type = VirtualBootloader::Event::Type;
    QCOMPARE(f->vdev->events(Type::ReleaseInterface).size(),
             f->vdev->events(Type::ClaimInterface).size());
}

QTEST_MAIN(TestUpload)
#include "tst_upload.moc"
