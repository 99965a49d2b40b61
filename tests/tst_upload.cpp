// Upload actions of the window against the virtual bootloader: the Upload button, Auto Upload,
// one upload at a time, the image snapshot, and closing the window mid-upload.
#include "devicerecord.h"
#include "exitcounter.h"
#include "hexfiles.h"
#include "modal.h"
#include "windowdevice.h"

#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QProgressBar>
#include <QTemporaryDir>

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
    void emptyImageSendsOnlyStartReport();
    void secondClickIsRefused();
    void autoUploadNeedsAFile();
    void autoUploadBorderCycle();
    void autoUploadFollowsTheFile();
    void autoUploadRunsOnTheTimer();
    void failedBlockWaitsForReadyDevice();
    void failedReloadUploadsNothing();
    void automaticUploadRefusedDuringManualOne();
    void reloadDuringUploadKeepsBytes();
    void closingMidUploadStopsCleanly();

private:
    QString writeHex(const QByteArray &image, const QString &name = QStringLiteral("fw.hex"));
    int count(const QString &line) const { return f->lines().count(line); }
    bool waitForLine(const QString &line, int times = 1, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return count(line) >= times; }, timeoutMs);
    }
    void arm() { VantrelTestAccess::invoke(*f->window, "on_pushButtonFreeRun_clicked"); }
    void clickUpload() { VantrelTestAccess::invoke(*f->window, "on_pushButtonProg_clicked"); }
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
    VantrelTestAccess::setHexPath(*f->window, path);
    return f->window->loadHexFile(path) == 0 && f->tick() && VantrelTestAccess::hasUsb(*f->window);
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
    QVERIFY(!VantrelTestAccess::isFlashing(*f->window)); // a manual upload leaves it alone
    QVERIFY(
        f->lines().constLast().startsWith(QStringLiteral("Uploaded 5000 bytes in 20 blocks in ")));
}

void TestUpload::uploadWithoutDevice()
{
    QVERIFY(loadAndFind(rampImage(10)));
    f->vdev->unplug();
    clickUpload(); // no presence check first: the worker says what is wrong
    const QString notFound = QStringLiteral("Could not find device, check your permissions?");
    QVERIFY(waitForLine(notFound));
    QVERIFY(f->waitForUploadEnd());
    const QStringList lines = f->lines();
    QCOMPARE(lines.mid(lines.indexOf(notFound)),
             (QStringList{notFound, QStringLiteral("No 03EB:2067 device is attached")}));
    QVERIFY(f->vdev->reports().isEmpty());
}

void TestUpload::emptyImageSendsOnlyStartReport()
{
    QVERIFY(loadAndFind(QByteArray()));
    clickUpload();
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(receivedData(*f->vdev), expectedReports(QByteArray()));
}

void TestUpload::secondClickIsRefused()
{
    const QByteArray image = rampImage(65535);
    QVERIFY(loadAndFind(image));
    f->vdev->setLatency(5);
    f->vdev->setSharedInterface(true); // a second claim would succeed, so an overlap would show
    clickUpload();
    QVERIFY(f->vdev->waitForReports(2, 5000));
    clickUpload();
    QCOMPARE(count(kBusy), 1);
    QVERIFY(f->waitForUploadEnd(20000));
    QCOMPARE(count(kStarting), 1);
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
    QVERIFY(!f->vdev->claimsOverlapped());
}

void TestUpload::autoUploadNeedsAFile()
{
    arm();
    QCOMPARE(f->lines().constLast(), QStringLiteral("Please select hex file"));
    QVERIFY(!VantrelTestAccess::autoUpload(*f->window));
    QVERIFY(f->button("pushButtonFreeRun")->styleSheet().isEmpty());
    QVERIFY(!f->button("pushButtonProg")->isEnabled());
    QVERIFY(!f->button("pushButtonFreeRun")->isEnabled());
}

void TestUpload::autoUploadBorderCycle()
{
    QVERIFY(loadAndFind(rampImage(16)));
    const QString green = QStringLiteral("border: 1px solid green;");
    const QString none = QStringLiteral("border: none;");
    for (const QString &expected : {green, none, green, none}) {
        arm();
        QCOMPARE(f->button("pushButtonFreeRun")->styleSheet(), expected);
        QCOMPARE(VantrelTestAccess::autoUpload(*f->window), expected == green);
    }
}

void TestUpload::autoUploadFollowsTheFile()
{
    const QByteArray first = rampImage(3000, 1);
    QVERIFY(loadAndFind(first));
    f->vdev->setLeaveAfterStartReport(true);
    arm();
    QVERIFY(f->tick());
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(f->lines().mid(f->lines().indexOf(kAuto), 4),
             (QStringList{kAuto, QStringLiteral("Opening filestream: ") + path,
                          QStringLiteral("Successfully parsed ") + path,
                          QStringLiteral("Firmware image is: 3000 bytes | 4% usage")}));
    QCOMPARE(receivedData(*f->vdev), expectedReports(first));
    QVERIFY(VantrelTestAccess::isFlashing(*f->window));

    // The device runs its application; the developer rebuilds; the device comes back.
    QVERIFY(f->tick());
    QCOMPARE(f->lines().constLast(), QStringLiteral("USB Device disconnected"));
    QVERIFY(f->tick());
    QCOMPARE(count(kAuto), 1);
    const QByteArray second = rampImage(4500, 2);
    writeHex(second);
    f->vdev->clearRecord();
    f->vdev->plug();
    QVERIFY(f->tick());
    QCOMPARE(f->lines().constLast(), QStringLiteral("Found USB Device!"));
    QVERIFY(f->tick());
    QVERIFY(waitForLine(kStarting, 2));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 2);
    QCOMPARE(receivedData(*f->vdev), expectedReports(second));
}

void TestUpload::autoUploadRunsOnTheTimer()
{
    f.reset(); // the real one-second timer this time
    VirtualBootloader vdev;
    vdev.addDevice();
    vdev.setLeaveAfterStartReport(true);
    Vantrel window;
    const QByteArray image = rampImage(1234, 3);
    const QString file = writeHex(image);
    VantrelTestAccess::setHexPath(window, file);
    QCOMPARE(window.loadHexFile(file), 0);
    VantrelTestAccess::invoke(window, "on_pushButtonFreeRun_clicked");

    // Found at the first tick, uploaded at the second.
    QVERIFY(QTest::qWaitFor([&] { return consoleLines(window).contains(kStarting); }, 4000));
    QVERIFY(QTest::qWaitFor([&] { return !VantrelTestAccess::uploadRunning(window); }, 5000));
    QCOMPARE(receivedData(vdev), expectedReports(image));
    QCOMPARE(consoleLines(window).count(kAuto), 1);
}

void TestUpload::failedBlockWaitsForReadyDevice()
{
    const QByteArray image = rampImage(2000);
    QVERIFY(loadAndFind(image));
    f->vdev->setFault(2, VirtualBootloader::Fault::Stall);
    arm();
    QVERIFY(f->tick());
    QVERIFY(waitForLine(QStringLiteral("ERROR[LIBUSB_ERROR_PIPE]: Could not write block [2]")));
    QVERIFY(f->waitForUploadEnd());
    QVERIFY(VantrelTestAccess::isFlashing(*f->window));

    // The next tick's probe finds the device still in its bootloader; only the tick after
    // that uploads again.
    QVERIFY(f->tick());
    QCOMPARE(count(kAuto), 1);
    f->vdev->clearFaults();
    QVERIFY(f->tick());
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(count(kAuto), 2);
}

void TestUpload::failedReloadUploadsNothing()
{
    QVERIFY(loadAndFind(rampImage(700)));
    arm();
    QFile::remove(path);

    QString boxText;
    answerNextModal<QMessageBox>([&](QMessageBox *box) {
        boxText = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    QVERIFY(f->tick());
    QCOMPARE(boxText, QStringLiteral("Unable to open hex file"));
    QVERIFY(!VantrelTestAccess::uploadRunning(*f->window));

    // While the file stays unreadable: a console line each tick, no second box.
    bool secondBox = false;
    answerNextModal<QMessageBox>(
        [&](QMessageBox *box) {
            secondBox = true;
            box->button(QMessageBox::Ok)->click();
        },
        1500);
    QVERIFY(f->tick());
    QVERIFY(f->tick());
    QTest::qWait(1600);
    QVERIFY(!secondBox);
    QCOMPARE(count(kAuto), 3);
    QCOMPARE(f->lines().filter(QStringLiteral("ERROR: Unable to open hex file")).size(), 3);
    QVERIFY(f->vdev->reports().isEmpty());
    QVERIFY(VantrelTestAccess::autoUpload(*f->window));

    // The file is back: the next tick uploads what it holds now.
    const QByteArray fresh = rampImage(900, 5);
    writeHex(fresh);
    QVERIFY(f->tick());
    QVERIFY(waitForLine(kStarting));
    QVERIFY(f->waitForUploadEnd());
    QCOMPARE(receivedData(*f->vdev), expectedReports(fresh));
}

void TestUpload::automaticUploadRefusedDuringManualOne()
{
    const QByteArray image = rampImage(65535);
    QVERIFY(loadAndFind(image));
    f->vdev->setLatency(5);
    f->vdev->setSharedInterface(true); // a probe or second upload could claim, and would show
    clickUpload();
    QVERIFY(f->vdev->waitForReports(2, 5000));
    arm();
    QVERIFY(f->tick());
    QVERIFY(f->tick());
    QCOMPARE(count(kBusy), 1);
    QCOMPARE(count(kAuto), 0);
    QVERIFY(f->waitForUploadEnd(20000));
    QCOMPARE(receivedData(*f->vdev), expectedReports(image));
    QVERIFY(!f->vdev->reportsInterleaved());
    QVERIFY(!f->vdev->claimsOverlapped());
    // Probes stayed off the device: no false departure in the middle of the upload.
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
    QElapsedTimer clock;
    clock.start();
    f->window.reset();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(exitcounter::calls(), 1);
    QVERIFY(f->vdev->reports().size() < 257); // stopped: no start report
    QCOMPARE(f->vdev->events(VirtualBootloader::Event::Type::ReleaseInterface).size(), 2);
}

QTEST_MAIN(TestUpload)
#include "tst_upload.moc"
