// SPDX-License-Identifier: MIT
// Presence polling in the window, against the virtual bootloader.
#include "devicefaults.h"
#include "hexfiles.h"
#include "windowdevice.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

namespace {
const QString kFound = QStringLiteral("Found USB Device!");
const QString kGone = QStringLiteral("USB Device disconnected");
const QString kAuto = QStringLiteral("Auto flashing...");

int processThreads()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}
} // namespace

class TestPresence : public QObject
{
    Q_OBJECT

private slots:
    void init() { f = std::make_unique<WindowOnDevice>(); }
    void cleanup() { f.reset(); }

    void deviceAtStartIsFoundAtOnce();
    void noDeviceWritesNothing();
    void plugCyclesAlternateLines();
    void reportEqualToStateChangesNothing();
    void probesNeverResendToTheSameArrival();
    void probesUseOneThread();
    void notUsableDeviceIsShown_data();
    void notUsableDeviceIsShown();
    void notUsableReasonChangeIsToldOnce();
    void driverDetachedOnArrivalIsTold();

private:
    std::unique_ptr<WindowOnDevice> f;
};

void TestPresence::deviceAtStartIsFoundAtOnce()
{
    f.reset(); // the window as started, no probe asked for by the test
    VirtualBootloader vdev;
    vdev.addDevice();
    Vantrel window;
    // The device counts as arriving when the window starts watching: no poll period to wait.
    QTRY_VERIFY_WITH_TIMEOUT(consoleLines(window).contains(kFound), 5000);
    QCOMPARE(consoleLines(window).size(), 5);
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("pushButtonFile"))->isEnabled());
    QTRY_VERIFY(boardShownReady(window));
}

void TestPresence::noDeviceWritesNothing()
{
    f.reset(); // a testbed with no device at all
    VirtualBootloader vdev;
    Vantrel window;
    QVERIFY(waitForStartup(window));
    DeviceService &device = *window.findChild<DeviceService *>();
    for (int i = 0; i < 3; ++i) {
        QSignalSpy reported(&device, &DeviceService::probed);
        device.probeNow();
        QVERIFY(reported.wait(5000));
    }
    QCOMPARE(consoleLines(window).size(), 4);
    QVERIFY(!window.findChild<QPushButton *>(QStringLiteral("pushButtonFile"))->isEnabled());
    QVERIFY(statusText(window).startsWith(QStringLiteral("No device | no file | ")));
}

void TestPresence::plugCyclesAlternateLines()
{
    // Arrival and departure events alone drive the lines: no probe is asked for here.
    QStringList expected;
    for (int cycle = 0; cycle < 3; ++cycle) {
        expected << kFound;
        QTRY_COMPARE_WITH_TIMEOUT(f->lines().mid(4), expected, 5000);
        f->vdev->unplug();
        expected << kGone;
        QTRY_COMPARE_WITH_TIMEOUT(f->lines().mid(4), expected, 5000);
        QVERIFY(f->button("pushButtonFile")->isEnabled()); // stays enabled after a departure
        f->vdev->plug();
    }
    expected << kFound;
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().mid(4), expected, 5000);
}

void TestPresence::reportEqualToStateChangesNothing()
{
    // Probe after probe of a board that stays as it was: one line, and nothing changes.
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().mid(4), QStringList{kFound}, 5000);
    const QString status = statusText(*f->window);
    for (int i = 0; i < 3; ++i)
        QVERIFY(f->tick());
    QCOMPARE(f->lines().mid(4), QStringList{kFound});
    QCOMPARE(statusText(*f->window), status);

    // And of a board that stays away: no line at all.
    f->vdev->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().mid(4), (QStringList{kFound, kGone}), 5000);
    for (int i = 0; i < 3; ++i)
        QVERIFY(f->tick());
    QCOMPARE(f->lines().mid(4), (QStringList{kFound, kGone}));
    QVERIFY(statusText(*f->window).startsWith(QStringLiteral("No device | ")));
}

void TestPresence::probesNeverResendToTheSameArrival()
{
    // An automatic upload went to this arrival of the board; probes that find it still there,
    // or find it gone, send nothing more; its next arrival is sent the file again.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fw.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(hexText(rampImage(700))) > 0);
    file.close();
    QCOMPARE(f->window->loadHexFile(path), 0);
    QTRY_VERIFY_WITH_TIMEOUT(boardShownReady(*f->window), 5000);
    f->click("pushButtonFreeRun");
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().count(kAuto), 1, 5000);
    QVERIFY(f->waitForUploadEnd());
    for (int i = 0; i < 3; ++i)
        QVERIFY(f->tick());
    QCOMPARE(f->lines().count(kAuto), 1);

    f->vdev->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(statusText(*f->window).contains(QStringLiteral("No device |")), 5000);
    for (int i = 0; i < 3; ++i)
        QVERIFY(f->tick());
    QCOMPARE(f->lines().count(kAuto), 1);

    f->vdev->plug();
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().count(kAuto), 2, 5000);
    QVERIFY(f->waitForUploadEnd());
}

void TestPresence::probesUseOneThread()
{
    f->vdev->setSharedInterface(true); // overlapping probes could both claim, and would show
    QVERIFY(f->tick());
    const int threadsBefore = processThreads();
    for (int i = 0; i < 300; ++i) {
        if (i % 50 == 25)
            f->vdev->unplug();
        if (i % 50 == 40)
            f->vdev->plug();
        QVERIFY(f->tick());
        QCOMPARE(processThreads(), threadsBefore); // no thread is made for a probe
    }
    QVERIFY(!f->vdev->claimsOverlapped()); // a probe never overlaps the one before
}

void TestPresence::notUsableDeviceIsShown_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("status");
    QTest::newRow("access denied")
        << "denied"
        << "USB Device found but not ready (LIBUSB_ERROR_ACCESS): install the udev rule "
           "60-vantrel.rules, then replug the device"
        << "Not usable: no permission";
    QTest::newRow("busy") << "busy"
                          << "USB Device found but not ready (interface busy, "
                             "LIBUSB_ERROR_BUSY): another program holds it; close that program"
                          << "Not usable: busy";
    QTest::newRow("driver will not detach")
        << "detach"
        << "USB Device found but not ready (kernel driver would not detach, "
           "LIBUSB_ERROR_OTHER): unbind the kernel driver, or replug the device"
        << "Not usable: driver would not detach";
}

void TestPresence::notUsableDeviceIsShown()
{
    QFETCH(QString, fault);
    QFETCH(QString, line);
    QFETCH(QString, status);
    f.reset();
    VirtualBootloader vdev;
    vdev.addDevice();
    // libusb cannot start as nobody: a denied node is denied to the running device thread.
    const bool denied = fault == QLatin1String("denied");
    if (!denied)
        applyFault(vdev, fault);
    std::unique_ptr<NodeDenied> node;
    Vantrel window;
    std::unique_ptr<ThreadDenied> thread; // undone while the window's device thread runs
    QVERIFY(waitForStartup(window));
    DeviceService &device = *window.findChild<DeviceService *>();
    if (denied) {
        QTRY_VERIFY_WITH_TIMEOUT(consoleLines(window).contains(kFound), 5000);
        node = applyFault(vdev, fault);
        thread = std::make_unique<ThreadDenied>(deviceThread(device));
        device.probeNow();
    }

    // Without a probe asked for, unless the device was usable first.
    QTRY_VERIFY_WITH_TIMEOUT(consoleLines(window).contains(line), 5000);
    QVERIFY(window.findChild<QPushButton *>(QStringLiteral("pushButtonFile"))->isEnabled());
    QCOMPARE(consoleLines(window).contains(kFound), denied);
    QVERIFY2(statusText(window).startsWith(status + QStringLiteral(" | ")),
             qPrintable(statusText(window)));
    // The status bar's tool tip has the whole reason and its fix.
    QCOMPARE(window.findChild<QLabel *>(QStringLiteral("labelStatus"))->toolTip(), line);

    // The same state again, probe after probe: nothing more.
    for (int i = 0; i < 3; ++i) {
        QSignalSpy reported(&device, &DeviceService::probed);
        device.probeNow();
        QVERIFY(reported.wait(5000));
    }
    QCOMPARE(consoleLines(window).count(line), 1);

    // Unplugged: it has gone, and the window says so.
    vdev.unplug();
    QTRY_COMPARE_WITH_TIMEOUT(consoleLines(window).constLast(), kGone, 5000);
    QVERIFY(statusText(window).startsWith(QStringLiteral("No device | ")));
}

void TestPresence::notUsableReasonChangeIsToldOnce()
{
    const QString busy = QStringLiteral("USB Device found but not ready (interface busy, "
                                        "LIBUSB_ERROR_BUSY): another program holds it; close "
                                        "that program");
    const QString driver =
        QStringLiteral("USB Device found but not ready (kernel driver would not detach, "
                       "LIBUSB_ERROR_OTHER): unbind the kernel driver, or replug the device");
    QTRY_VERIFY_WITH_TIMEOUT(f->lines().contains(kFound), 5000);
    f->vdev->setInterfaceBusy(true);
    QVERIFY(f->tick());
    f->vdev->setInterfaceBusy(false);
    f->vdev->setKernelDriver(QStringLiteral("usbhid"), EPERM);
    QVERIFY(f->tick());
    QVERIFY(f->tick());
    f->vdev->setKernelDriver(QString());
    QVERIFY(f->tick());
    // Ready, then another program holds it (told with its reason, never as gone), then a driver
    // that will not let go, then usable.
    QCOMPARE(f->lines().mid(4), (QStringList{kFound, busy, driver, kFound}));
    QVERIFY(statusText(*f->window).startsWith(QStringLiteral("Device ready | ")));
}

// A board that arrives with a kernel driver bound is set up by the look that finds it: the driver
// it detached is told with its arrival, as vantrel-cli tells it.
void TestPresence::driverDetachedOnArrivalIsTold()
{
    QTRY_VERIFY_WITH_TIMEOUT(f->lines().contains(kFound), 5000);
    f->vdev->unplug();
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().constLast(), kGone, 5000);
    f->vdev->setKernelDriver(QStringLiteral("usbhid"));
    f->vdev->plug();
    QTRY_COMPARE_WITH_TIMEOUT(f->lines().constLast(), kFound, 5000);
    QCOMPARE(f->lines().mid(f->lines().size() - 3),
             (QStringList{kGone, QStringLiteral("Detached kernel driver"), kFound}));
    // Detached once: the looks that follow have nothing more to tell.
    QVERIFY(f->tick());
    QCOMPARE(f->lines().constLast(), kFound);
    QCOMPARE(f->lines().count(QStringLiteral("Detached kernel driver")), 1);
}

QTEST_MAIN(TestPresence)
#include "tst_presence.moc"
