// Presence polling in the window, against the virtual bootloader.
#include "windowdevice.h"

#include <QDir>
#include <QElapsedTimer>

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

    void deviceAtStartIsFoundByTheTimer();
    void noDeviceWritesNothing();
    void plugCyclesAlternateLines();
    void reportEqualToStateChangesNothing();
    void readyProbeClearsFlashingFailedOneDoesNot();
    void probesLeaveNoThreadsBehind();

private:
    std::unique_ptr<WindowOnDevice> f;
};

void TestPresence::deviceAtStartIsFoundByTheTimer()
{
    f.reset(); // this one runs on the real one-second timer
    VirtualBootloader vdev;
    vdev.addDevice();
    QElapsedTimer clock;
    clock.start();
    Vantrel window;
    QVERIFY(QTest::qWaitFor([&] { return consoleLines(window).contains(kFound); }, 3000));
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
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
    QStringList expected;
    for (int cycle = 0; cycle < 3; ++cycle) {
        QVERIFY(f->tick());
        QVERIFY(f->tick()); // still there: no second line
        f->vdev->unplug();
        QVERIFY(f->tick());
        QVERIFY(f->tick());
        QVERIFY(f->button("pushButtonFile")->isEnabled()); // stays enabled after a departure
        f->vdev->plug();
        expected << kFound << kGone;
    }
    QCOMPARE(f->lines().mid(4), expected);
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
    QVERIFY(f->tick()); // already false: stays false
    QVERIFY(!VantrelTestAccess::isFlashing(*f->window));

    VantrelTestAccess::setFlashing(*f->window, true);
    f->vdev->unplug();
    QVERIFY(f->tick());
    QVERIFY(VantrelTestAccess::isFlashing(*f->window));
    QVERIFY(!VantrelTestAccess::hasUsb(*f->window));
}

void TestPresence::probesLeaveNoThreadsBehind()
{
    f->vdev->setSharedInterface(true); // overlapping probes could both claim, and would show
    QVERIFY(f->tick());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const int threadsBefore = processThreads();
    for (int i = 0; i < 300; ++i) {
        if (i % 50 == 25)
            f->vdev->unplug();
        if (i % 50 == 40)
            f->vdev->plug();
        QVERIFY(f->tick());
    }
    QVERIFY(QTest::qWaitFor([&] { return VantrelTestAccess::liveThreads(*f->window) == 0; }, 5000));
    QCOMPARE(processThreads(), threadsBefore);
    QVERIFY(!f->vdev->claimsOverlapped()); // a probe never overlaps the one before
}

QTEST_MAIN(TestPresence)
#include "tst_presence.moc"
