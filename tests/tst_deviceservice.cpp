// SPDX-License-Identifier: MIT
// The device core against the virtual bootloader through the real libusb: how it learns of a
// device (events, the poll, a watch that never opens one), counting arrivals, and stopping.
#include "device/deviceservice.h"
#include "devicerecord.h"
#include "hexfiles.h"
#include "virtualbootloader.h"
#include "words/messages.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using Event = VirtualBootloader::Event;

class TestDeviceService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void learnsOfArrival_data();
    void learnsOfArrival();
    void arrivalsAreCounted();
    void watchingWithoutProbingListsBoards();
    void interruptEndsUploadAfterCurrentTransfer();
    void interruptDuringLastBlockStartsNothing();

private:
    std::unique_ptr<DeviceService> makeService(bool hotplug, int pollMs);
    // Waits for a report that satisfies `accept`, among those `spy` has not yet seen.
    static bool waitForPresence(QSignalSpy &spy,
                                const std::function<bool(const Presence &)> &accept);
    // Probes until a report satisfies `accept`: libusb takes in a plug or unplug a moment after
    // it happened, as the poll would find it.
    static bool probeUntil(DeviceService &service, QSignalSpy &spy,
                           const std::function<bool(const Presence &)> &accept);

    std::unique_ptr<VirtualBootloader> vdev;
};

void TestDeviceService::init()
{
    vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
}

void TestDeviceService::cleanup()
{
    vdev.reset();
}

std::unique_ptr<DeviceService> TestDeviceService::makeService(bool hotplug, int pollMs)
{
    DeviceOptions options;
    options.hotplug = hotplug;
    options.pollPeriodMs = pollMs;
    auto service = std::make_unique<DeviceService>(options);
    if (service->initError() != 0)
        qFatal("libusb did not start");
    return service;
}

bool TestDeviceService::waitForPresence(QSignalSpy &spy,
                                        const std::function<bool(const Presence &)> &accept)
{
    for (;;) {
        if (spy.isEmpty() && !spy.wait(5000))
            return false;
        if (accept(spy.takeFirst().at(0).value<Presence>()))
            return true;
    }
}

bool TestDeviceService::probeUntil(DeviceService &service, QSignalSpy &spy,
                                   const std::function<bool(const Presence &)> &accept)
{
    spy.clear();
    for (int attempt = 0; attempt < 100; ++attempt) {
        service.probeNow();
        if (!spy.wait(5000))
            return false;
        if (accept(spy.takeFirst().at(0).value<Presence>()))
            return true;
    }
    return false;
}

void TestDeviceService::learnsOfArrival_data()
{
    QTest::addColumn<bool>("hotplug");
    QTest::addColumn<int>("pollMs");
    QTest::newRow("arrival event, no poll") << true << 0;
    QTest::newRow("poll, no events") << false << 100;
}

void TestDeviceService::learnsOfArrival()
{
    QFETCH(bool, hotplug);
    QFETCH(int, pollMs);
    vdev->unplug();
    auto service = makeService(hotplug, pollMs);
    QSignalSpy reports(service.get(), &DeviceService::probed);
    service->start();
    vdev->plug();
    QVERIFY(waitForPresence(reports, [](const Presence &p) { return p.ready(); }));
    QCOMPARE(service->presence().where.text(), QStringLiteral("001/002"));

    vdev->unplug();
    QVERIFY(waitForPresence(reports, [](const Presence &p) { return !p.attached(); }));
}

void TestDeviceService::arrivalsAreCounted()
{
    auto service = makeService(false, 0);
    QSignalSpy reports(service.get(), &DeviceService::probed);
    QCOMPARE(service->arrival(), quint64(0));
    service->probeNow();
    QVERIFY(reports.wait());
    QCOMPARE(service->arrival(), quint64(1));
    service->probeNow(); // still there: the same arrival
    QVERIFY(reports.wait());
    QCOMPARE(service->arrival(), quint64(1));

    // Seen gone, then back: a new arrival.
    vdev->unplug();
    QVERIFY(probeUntil(*service, reports, [](const Presence &p) { return !p.attached(); }));
    vdev->plug();
    QVERIFY(probeUntil(*service, reports, [](const Presence &p) { return p.ready(); }));
    QCOMPARE(service->arrival(), quint64(2));

    // A device that re-enumerates between two probes shows up at a new address without ever
    // being seen absent: a new arrival all the same.
    vdev->addDevice(1, 3);
    vdev->unplug(0);
    bool seenAbsent = false;
    QVERIFY(probeUntil(*service, reports, [&seenAbsent](const Presence &p) {
        seenAbsent = seenAbsent || !p.attached();
        return p.ready() && p.where.text() == QStringLiteral("001/003");
    }));
    QVERIFY(!seenAbsent);
    QCOMPARE(service->arrival(), quint64(3));
}

void TestDeviceService::watchingWithoutProbingListsBoards()
{
    // A bench's watcher tells which boards are attached and never opens one.
    vdev->unplug();
    DeviceOptions options;
    options.probe = false;
    options.pollPeriodMs = 100;
    DeviceService service(options);
    QSignalSpy lists(&service, &DeviceService::attachedChanged);
    service.start();
    vdev->plug();
    vdev->addDevice(1, 5);
    auto last = [&] {
        return lists.isEmpty() ? QVector<DeviceAddress>()
                               : lists.constLast().at(0).value<QVector<DeviceAddress>>();
    };
    QTRY_COMPARE(last().size(), 2);
    QCOMPARE(last().at(0).text(), QStringLiteral("001/002"));
    QCOMPARE(last().at(1).text(), QStringLiteral("001/005"));
    vdev->unplug(0);
    QTRY_COMPARE(last().size(), 1);
    QCOMPARE(last().at(0).text(), QStringLiteral("001/005"));
    QCOMPARE(vdev->events(Event::Type::Opened).size(), 0);
}

void TestDeviceService::interruptEndsUploadAfterCurrentTransfer()
{
    auto service = makeService(true, 1000);
    QSignalSpy finished(service.get(), &DeviceService::uploadFinished);
    vdev->setLatency(20);
    service->start();
    QVERIFY(service->startUpload(rampImage(65535), UploadKind::Manual));
    QVERIFY(vdev->waitForReports(3, 5000));
    service->interrupt();
    QVERIFY(finished.wait());
    const auto outcome = finished.at(0).at(0).value<UploadOutcome>();
    QCOMPARE(outcome.result, UploadOutcome::Result::Interrupted);
    QCOMPARE(vdev->reports().size(), outcome.block); // stopped between transfers
    service->stop();
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(),
             vdev->events(Event::Type::ClaimInterface).size());
    QVERIFY(vdev->waitFor([&] { return vdev->openHandles() == 0; }, 2000));
    QVERIFY(!service->startUpload(rampImage(10), UploadKind::Manual)); // stopped for good
}

void TestDeviceService::interruptDuringLastBlockStartsNothing()
{
    auto service = makeService(false, 0);
    QSignalSpy finished(service.get(), &DeviceService::uploadFinished);
    vdev->setLatency(500); // a slow flash write keeps the last block in flight for a while
    const QByteArray image = rampImage(700); // three blocks
    QVERIFY(service->startUpload(image, UploadKind::Manual));
    QVERIFY(vdev->waitForReports(3, 5000));
    service->interrupt();
    QVERIFY2(!vdev->reports().constLast().finished(), "the last block was done before interrupt()");
    QVERIFY(finished.wait());

    const auto outcome = finished.at(0).at(0).value<UploadOutcome>();
    QCOMPARE(outcome.result, UploadOutcome::Result::Interrupted);
    QCOMPARE(outcome.block, 3);
    QCOMPARE(outcome.blocks, 3);
    // The three blocks, and no start report after them.
    QCOMPARE(receivedData(*vdev), expectedReports(image).mid(0, 3));
    QVERIFY(vdev->reports().constLast().finished());
    // The line names the block that went last, so nobody looks for a fault in it.
    QCOMPARE(messages::outcomeLines(outcome),
             messages::Lines({{QStringLiteral("ERROR: Upload interrupted after the last block [2], "
                                              "before the start report, the application was not "
                                              "started"),
                               messages::Line::Level::Error}}));
}

QTEST_GUILESS_MAIN(TestDeviceService)
#include "tst_deviceservice.moc"
