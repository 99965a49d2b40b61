// Presence polling in the window, against the virtual bootloader.
#include "windowdevice.h"

#include <QDir>

namespace {
const QString kFound = QStringLiteral("Found USB Device!");
const QString kGone = QStringLiteral("USB Device disconnected");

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
    void readyProbeClearsFlashingFailedOneDoesNot();
    void probesUseOneThread();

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
    QVERIFY(VantrelTestAccess::hasUsb(window));
}

void TestPresence::noDeviceWritesNothing()
{
    f->vdev->unplug();
    for (int i = 0; i < 3; ++i)
        QVERIFY(f->tick());
    QCOMPARE(f->lines().size(), 4);
    QVERIFY(!f->button("pushButtonFile")->isEnabled());
    QVERIFY(!VantrelTestAccess::hasUsb(*f->window));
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
    VantrelTestAccess::invoke(*f->window, "slotSetUSB", false);
    QCOMPARE(f->lines().size(), 4);
    QVERIFY(!f->button("pushButtonFile")->isEnabled());

    VantrelTestAccess::invoke(*f->window, "slotSetUSB", true);
    VantrelTestAccess::invoke(*f->window, "slotSetUSB", true);
    QCOMPARE(f->lines().mid(4), QStringList{kFound});
}

void TestPresence::readyProbeClearsFlashingFailedOneDoesNot()
{
    VantrelTestAccess::setFlashing(*f->window, true);
    QVERIFY(f->tick());
    QVERIFY(!VantrelTestAccess::isFlashing(*f->window));

    VantrelTestAccess::setFlashing(*f->window, true);
    f->vdev->unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!VantrelTestAccess::hasUsb(*f->window), 5000);
    QVERIFY(f->tick());
    QVERIFY(VantrelTestAccess::isFlashing(*f->window));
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

QTEST_MAIN(TestPresence)
#include "tst_presence.moc"
