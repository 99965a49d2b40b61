// SPDX-License-Identifier: MIT
// The virtual bootloader device, driven through the real libusb as the program drives a device.

#include "virtualbootloader.h"

#include <QElapsedTimer>
#include <QtTest>

#include <libusb.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <linux/usbdevice_fs.h>

#include <cerrno>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

using Event = VirtualBootloader::Event;
using Fault = VirtualBootloader::Fault;

namespace {

using Handle = std::unique_ptr<libusb_device_handle, decltype(&libusb_close)>;

constexpr int kReportLength = 258;

// How transferFaults() makes the device misbehave.
enum FaultCase
{
    Timeout,
    Stall,
    Vanish,
    Short,
    // Not a failure as such: the transfer succeeds, but late.
    Latency,
    // The same fault as Stall, set on the start report instead of a data block.
    StartStall
};

// The contents depend on block and position, so a report recorded for the wrong block shows: the
// first data byte is 7 * 31 + 2 * 7 = 231 for block 7 and 262 - 256 = 6 for block 8. The number
// has to fit r[0], so it runs from 0 to 255.
QByteArray dataReport(int block)
{
    QByteArray r(kReportLength, '\0');
    r[0] = char(block);
    r[1] = 0x00;
    for (int i = 2; i < kReportLength; ++i)
        r[i] = char(block * 31 + i * 7);
    return r;
}

// The second 0xFF tells it from data block 255, whose header is 0xFF 0x00.
QByteArray startReport()
{
    QByteArray r(kReportLength, '\0');
    r[0] = char(0xFF);
    r[1] = char(0xFF);
    return r;
}

// Returns the number of bytes taken or a negative libusb error. The report comes by value because
// libusb wants a non-const buffer. The 1000 ms time-out is what the 950 ms minimum in
// transferFaults_data() is measured against.
int send(libusb_device_handle *h, QByteArray report)
{
    return libusb_control_transfer(h, 0x21, 0x09, 0x0200, 0x0000,
                                   reinterpret_cast<unsigned char *>(report.data()),
                                   quint16(report.size()), 1000);
}

// A snapshot of libusb's device list.
class DeviceList
{
public:
    // On error n is negative: find() then finds nothing and the list stays null, which
    // libusb_free_device_list() accepts.
    explicit DeviceList(libusb_context *usb) : n(libusb_get_device_list(usb, &list)) {}
    ~DeviceList() { libusb_free_device_list(list, 1); }
    DeviceList(const DeviceList &) = delete;
    DeviceList &operator=(const DeviceList &) = delete;

    // The result belongs to the list, whose destructor drops the references. To use a device after
    // that, take a reference, as reenumeration() does, or have it open, since a handle keeps its
    // own.
    libusb_device *find(int bus, int address) const
    {
        for (ssize_t i = 0; i < n; ++i)
            if (libusb_get_bus_number(list[i]) == bus &&
                libusb_get_device_address(list[i]) == address)
                return list[i];
        return nullptr;
    }

private:
    // Must stay declared before n: members are initialised in this order, and the call that
    // initialises n writes list. The other way round, the null initialiser would wipe the pointer
    // out again.
    libusb_device **list = nullptr;
    ssize_t n = 0;
};

// Gives the port numbers from the root port down to the device: a board on port 2 of a hub on root
// port 1 has {1, 2}. On an error n is negative and the chain comes back empty. Seven entries are
// as many as the depth of a USB tree needs.
QVector<int> portChain(libusb_device *dev)
{
    uint8_t ports[7] = {};
    const int n = libusb_get_port_numbers(dev, ports, 7);
    QVector<int> chain;
    for (int i = 0; i < n; ++i)
        chain << ports[i];
    return chain;
}

// Opened with interface 0 claimed, or null.
Handle openClaimed(libusb_device *dev)
{
    // A null device is accepted so that the result of find() can be passed straight in. No
    // configuration is set here, so the device must already be in one, as a newly added board is.
    libusb_device_handle *raw = nullptr;
    if (!dev || libusb_open(dev, &raw) != 0)
        return Handle(nullptr, &libusb_close);
    Handle h(raw, &libusb_close);
    if (libusb_claim_interface(h.get(), 0) != 0)
        h.reset();
    return h;
}

// The value of a plug event is the address at that moment, so the list shows where the board has
// been: {Plugged, 4}, {Unplugged, 4}, {Plugged, 9} after a move from 4 to 9. Other boards' events
// are left out.
QList<QPair<Event::Type, int>> plugMarks(const VirtualBootloader &vdev, int device)
{
    QList<QPair<Event::Type, int>> marks;
    for (const Event &e : vdev.events())
        if (e.device == device &&
            (e.type == Event::Type::Plugged || e.type == Event::Type::Unplugged))
            marks.append({e.type, e.value});
    return marks;
}

// How reenumeration() makes the board come back.
enum Reset
{
    // ToAddress names the new address, ToNextAddress passes 0 and lets the testbed pick, and with
    // AfterStartReport the board resets by itself once it has the start report.
    ToAddress,
    ToNextAddress,
    AfterStartReport
};

} // namespace

// The tests work on the testbed from two sides: libusb calls on usb, as a host program makes them,
// and VirtualBootloader calls on vdev that place boards, set faults and read back the event
// record. init() provides one board on bus 1 at address 2; tests that need their own layout call
// emptyTestbed() first. Handles are locals, closed when the test function returns and thus before
// cleanup() closes the context they belong to.
class TestVirtualDevice : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<VirtualBootloader> vdev;
    libusb_context *usb = nullptr;

    // Takes the first board libusb finds with these IDs, so it suits tests with a single one. Null
    // when none is present, which tests use to check that a board has gone.
    Handle open()
    {
        return Handle(libusb_open_device_with_vid_pid(usb, VirtualBootloader::VendorId,
                                                      VirtualBootloader::ProductId),
                      &libusb_close);
    }

    // Opened, configuration 1 set and interface 0 claimed, or null.
    Handle openReady()
    {
        // Configuration comes first: once the interface is claimed, setting it fails with
        // LIBUSB_ERROR_BUSY, as configurationFollowsSet() shows. If either step fails, reset()
        // closes the handle and the caller sees null.
        Handle h = open();
        if (h &&
            (libusb_set_configuration(h.get(), 1) != 0 || libusb_claim_interface(h.get(), 0) != 0))
            h.reset();
        return h;
    }

    // A testbed without devices, for tests that lay out their own boards.
    bool emptyTestbed()
    {
        // Same order as cleanup(), context before testbed. The boards added afterwards arrive
        // while the new context is running, so tests wait for them with QTRY_VERIFY before looking
        // them up.
        libusb_exit(usb);
        usb = nullptr;
        // Assigning the new object without this reset would build it while the old one is still
        // alive.
        vdev.reset(); // one testbed at a time
        vdev = std::make_unique<VirtualBootloader>();
        return libusb_init(&usb) == 0;
    }

private slots:
    void init()
    {
        vdev = std::make_unique<VirtualBootloader>();
        vdev->addDevice(1, 2);
        QCOMPARE(libusb_init(&usb), 0);
    }

    void cleanup()
    {
        libusb_exit(usb);
        usb = nullptr;
        vdev.reset();
    }

    void devicesEnumerateAtTheirAddresses()
    {
        // The second one arrives while the libusb context runs, as a plug-in would.
        QCOMPARE(vdev->addDevice(2, 5), 1);

        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(usb, &list);
        std::set<std::pair<int, int>> addresses;
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor desc{};
            QCOMPARE(libusb_get_device_descriptor(list[i], &desc), 0);
            if (desc.idVendor != 0x03EB || desc.idProduct != 0x2067)
                continue;
            QCOMPARE(desc.bNumConfigurations, quint8(1));
            libusb_config_descriptor *config = nullptr;
            QCOMPARE(libusb_get_config_descriptor(list[i], 0, &config), 0);
            const auto &alt = config->interface[0].altsetting[0];
            const int hidClass = alt.bInterfaceClass;
            const int numInterfaces = config->bNumInterfaces;
            // alt points into config, so the two figures are copied out before this. Their checks
            // come after it because a failed QCOMPARE returns at once and would leave the
            // descriptor unfreed.
            libusb_free_config_descriptor(config);
            QCOMPARE(numInterfaces, 1);
            QCOMPARE(hidClass, int(LIBUSB_CLASS_HID));
            addresses.emplace(libusb_get_bus_number(list[i]), libusb_get_device_address(list[i]));
        }
        libusb_free_device_list(list, 1);
        QCOMPARE(addresses, (std::set<std::pair<int, int>>{{1, 2}, {2, 5}}));
    }

    void eachDeviceRecordsItsOwnTransfers()
    {
        vdev->addDevice(1, 3);
        libusb_device **list = nullptr;
        const ssize_t n = libusb_get_device_list(usb, &list);
        int sent = 0;
        for (ssize_t i = 0; i < n; ++i) {
            const int address = libusb_get_device_address(list[i]);
            libusb_device_handle *raw = nullptr;
            QCOMPARE(libusb_open(list[i], &raw), 0);
            Handle h(raw, &libusb_close);
            QCOMPARE(libusb_claim_interface(h.get(), 0), 0);
            // The block number names the address it went to.
            QCOMPARE(send(h.get(), dataReport(address)), kReportLength);
            ++sent;
        }
        libusb_free_device_list(list, 1);
        QCOMPARE(sent, 2);

        const auto reports = vdev->reports();
        QCOMPARE(reports.size(), 2);
        // Device 0 sits at address 2 and device 1 at address 3; the block number in the first byte
        // ties the recorded device to the address the report was sent to.
        for (const Event &r : reports)
            QCOMPARE(int(quint8(r.data[0])), r.device == 0 ? 2 : 3);
        QVERIFY(reports[0].handle != reports[1].handle);
    }

    void transferIsRecordedExactly()
    {
        Handle h = openReady();
        QVERIFY(h);
        const QByteArray report = dataReport(7);
        QCOMPARE(send(h.get(), report), kReportLength);

        const auto events = vdev->events();
        QCOMPARE(events.size(), 5); // plugged, opened, configuration, claim, transfer
        QCOMPARE(events[0].type, Event::Type::Plugged);
        QCOMPARE(events[1].type, Event::Type::Opened);
        const int handle = events[1].handle;
        QVERIFY(handle > 0);
        QCOMPARE(events[2].type, Event::Type::SetConfiguration);
        QCOMPARE(events[2].value, 1);
        QCOMPARE(events[2].result, 0);
        QCOMPARE(events[3].type, Event::Type::ClaimInterface);
        QCOMPARE(events[3].value, 0);
        QCOMPARE(events[3].result, 0);

        const Event &t = events[4];
        QCOMPARE(t.type, Event::Type::ControlTransfer);
        QCOMPARE(t.handle, handle);
        QCOMPARE(t.device, 0);
        QCOMPARE(t.setup.bmRequestType, quint8(0x21));
        QCOMPARE(t.setup.bRequest, quint8(0x09));
        QCOMPARE(t.setup.wValue, quint16(0x0200));
        QCOMPARE(t.setup.wIndex, quint16(0x0000));
        QCOMPARE(t.setup.wLength, quint16(kReportLength));
        QCOMPARE(t.data, report);
        QVERIFY(t.finished());
        QCOMPARE(t.result, 0);
        QCOMPARE(t.actualLength, kReportLength);
        QVERIFY(events[3].usec <= t.usec && t.usec <= t.doneUsec);
        QCOMPARE(vdev->reports().size(), 1);

        // Closing without a release lets the interface go, as the kernel does.
        h.reset();
        QVERIFY(vdev->waitFor([&] { return vdev->openHandles() == 0; }, 2000));
        const auto closed = vdev->events(Event::Type::Closed);
        QCOMPARE(closed.size(), 1);
        QCOMPARE(closed[0].handle, handle);
        Handle next = open();
        QVERIFY(next);
        // The claim succeeds because the close above gave the interface up; were it still held,
        // this would be LIBUSB_ERROR_BUSY. The configuration is still 1, so it need not be set
        // again.
        QCOMPARE(libusb_claim_interface(next.get(), 0), 0);
    }

    void configurationFollowsSet()
    {
        Handle h = open();
        QVERIFY(h);
        int config = -1;
        QCOMPARE(libusb_set_configuration(h.get(), 0), 0);
        QCOMPARE(libusb_get_configuration(h.get(), &config), 0);
        QCOMPARE(config, 0);
        QCOMPARE(vdev->configuration(), 0);
        // Nothing to claim while unconfigured.
        QCOMPARE(libusb_claim_interface(h.get(), 0), int(LIBUSB_ERROR_NOT_FOUND));

        QCOMPARE(libusb_set_configuration(h.get(), 1), 0);
        QCOMPARE(libusb_get_configuration(h.get(), &config), 0);
        QCOMPARE(config, 1);
        // The device itself answers GET_CONFIGURATION the same.
        unsigned char byte = 0xAA;
        // The return value 1 is the length, and byte holds the configuration. Starting from 0xAA
        // makes sure that the 1 checked below was written by this transfer.
        QCOMPARE(libusb_control_transfer(h.get(), 0x80, 0x08, 0, 0, &byte, 1, 1000), 1);
        QCOMPARE(byte, 1);

        QCOMPARE(libusb_claim_interface(h.get(), 0), 0);
        // Linux refuses to change the configuration under a claimed interface.
        QCOMPARE(libusb_set_configuration(h.get(), 1), int(LIBUSB_ERROR_BUSY));
        QCOMPARE(libusb_release_interface(h.get(), 0), 0);
        QCOMPARE(libusb_set_configuration(h.get(), 1), 0);
    }

    // expected is what libusb returns, status the raw result in the device's record: a stall is
    // LIBUSB_ERROR_PIPE on one side and -EPIPE on the other. A short transfer is no error on
    // either, with 100 as the return value and 0 as the status.
    void transferFaults_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("minMs");
        QTest::addColumn<bool>("staysPlugged");

        // After 1000 ms libusb cancels the transfer, and a cancelled transfer ends with -ENOENT.
        // The 950 leaves room for clock differences.
        QTest::newRow("timeout") << int(Timeout) << 2 << int(LIBUSB_ERROR_TIMEOUT) << -ENOENT << 950
                                 << true;
        QTest::newRow("stall") << int(Stall) << 1 << int(LIBUSB_ERROR_PIPE) << -EPIPE << 0 << true;
        QTest::newRow("vanish") << int(Vanish) << 3 << int(LIBUSB_ERROR_NO_DEVICE) << -ENODEV << 0
                                << false;
        QTest::newRow("short") << int(Short) << 0 << 100 << 0 << 0 << true;
        QTest::newRow("latency") << int(Latency) << 1 << kReportLength << 0 << 150 << true;
        QTest::newRow("start report stalls") << int(StartStall) << VirtualBootloader::StartReport
                                             << int(LIBUSB_ERROR_PIPE) << -EPIPE << 0 << true;
    }

    void transferFaults()
    {
        QFETCH(int, kind);
        QFETCH(int, block);
        QFETCH(int, expected);
        QFETCH(int, status);
        QFETCH(int, minMs);
        QFETCH(bool, staysPlugged);

        switch (kind) {
        case Timeout:
            vdev->setFault(block, Fault::Timeout);
            break;
        case Stall:
        case StartStall:
            vdev->setFault(block, Fault::Stall);
            break;
        case Vanish:
            vdev->setFault(block, Fault::Vanish);
            break;
        case Short:
            vdev->setShortTransfer(block, 100);
            break;
        case Latency:
            vdev->setLatency(150);
            break;
        }

        Handle h = openReady();
        QVERIFY(h);
        // The reports before the faulty one must pass, which shows that the fault is tied to its
        // block: with vanish at 3, blocks 0, 1 and 2 go through. The start report is not numbered
        // among the blocks, so four data reports go ahead of it.
        const int blocks = block == VirtualBootloader::StartReport ? 4 : block;
        for (int k = 0; k < blocks; ++k)
            QCOMPARE(send(h.get(), dataReport(k)), kReportLength);
        const QByteArray faulted =
            block == VirtualBootloader::StartReport ? startReport() : dataReport(block);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(send(h.get(), faulted), expected);
        const qint64 ms = clock.elapsed();
        // The upper bound catches a transfer that hangs: a time-out has to come back between 950
        // and 2450 ms, a stall in under 1500.
        QVERIFY2(ms >= minMs && ms < minMs + 1500, qPrintable(QString::number(ms)));

        const auto reports = vdev->reports();
        QCOMPARE(reports.size(), blocks + 1);
        const Event &last = reports.last();
        QCOMPARE(last.data, faulted);
        QVERIFY(last.finished());
        QCOMPARE(last.result, status);
        if (expected >= 0)
            QCOMPARE(last.actualLength, expected);
        QVERIFY(last.doneUsec - last.usec >= qint64(minMs) * 1000);
        for (int k = 0; k < blocks; ++k)
            QCOMPARE(reports[k].result, 0);

        QCOMPARE(vdev->isPlugged(), staysPlugged);
        if (staysPlugged) {
            // The handle is still good once the device behaves again.
            vdev->clearFaults();
            vdev->setLatency(0);
            QCOMPARE(send(h.get(), faulted), kReportLength);
        } else {
            QCOMPARE(send(h.get(), dataReport(0)), int(LIBUSB_ERROR_NO_DEVICE));
            QVERIFY(!open());
        }
    }

    // The last four columns are libusb's results for the calls in the order deviceSetUp() makes
    // them. A driver that stays bound blocks the later steps as well, so both end in
    // LIBUSB_ERROR_BUSY, whereas after a refused configuration the claim still works because the
    // board remains in the one it had.
    void deviceSetUp_data()
    {
        QTest::addColumn<QString>("driver");
        QTest::addColumn<int>("detachErrno");
        QTest::addColumn<int>("configErrno");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<int>("driverActive");
        QTest::addColumn<int>("detach");
        QTest::addColumn<int>("setConfig");
        QTest::addColumn<int>("claim");

        const int ok = LIBUSB_SUCCESS;
        QTest::newRow("no kernel driver") << QString() << 0 << 0 << false << 0 << ok << ok << ok;
        QTest::newRow("driver detaches")
            << QStringLiteral("usbhid") << 0 << 0 << false << 1 << ok << ok << ok;
        QTest::newRow("driver will not detach")
            << QStringLiteral("usbhid") << EPERM << 0 << false << 1 << int(LIBUSB_ERROR_OTHER)
            << int(LIBUSB_ERROR_BUSY) << int(LIBUSB_ERROR_BUSY);
        QTest::newRow("configuration refused")
            << QString() << 0 << EIO << false << 0 << ok << int(LIBUSB_ERROR_OTHER) << ok;
        QTest::newRow("interface busy")
            << QString() << 0 << 0 << true << 0 << ok << ok << int(LIBUSB_ERROR_BUSY);
    }

    void deviceSetUp()
    {
        QFETCH(QString, driver);
        QFETCH(int, detachErrno);
        QFETCH(int, configErrno);
        QFETCH(bool, busy);
        QFETCH(int, driverActive);
        QFETCH(int, detach);
        QFETCH(int, setConfig);
        QFETCH(int, claim);

        vdev->setKernelDriver(driver, detachErrno);
        vdev->setConfigurationErrno(configErrno);
        vdev->setInterfaceBusy(busy);

        Handle h = open();
        QVERIFY(h);
        QCOMPARE(libusb_kernel_driver_active(h.get(), 0), driverActive);
        if (driverActive == 1) {
            QCOMPARE(libusb_detach_kernel_driver(h.get(), 0), detach);
            QCOMPARE(libusb_kernel_driver_active(h.get(), 0), detach == 0 ? 0 : 1);
        }
        QCOMPARE(libusb_set_configuration(h.get(), 1), setConfig);
        QCOMPARE(libusb_claim_interface(h.get(), 0), claim);

        const auto detaches = vdev->events(Event::Type::DetachKernelDriver);
        QCOMPARE(detaches.size(), driverActive);
        // The record keeps the errno as a negative number: with EPERM the device shows -EPERM
        // while libusb reports LIBUSB_ERROR_OTHER.
        if (driverActive)
            QCOMPARE(detaches[0].result, detach == 0 ? 0 : -detachErrno);
        QCOMPARE(vdev->kernelDriverBound(), driverActive == 1 && detach != 0);
        // While the interface is held, others see usbfs there rather than a kernel driver.
        if (claim == 0) {
            Handle other = open();
            QCOMPARE(libusb_kernel_driver_active(other.get(), 0), 0);
        }
    }

    // On Linux an interface has one holder at a time. A report is a request to interface 0, so the
    // second handle cannot send one either while the first holds it; sharing lifts both limits.
    void twoHandles_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::addColumn<int>("secondClaim");
        QTest::addColumn<int>("secondSend");
        QTest::addColumn<int>("maxClaims");

        QTest::newRow("as Linux") << false << int(LIBUSB_ERROR_BUSY) << int(LIBUSB_ERROR_IO) << 1;
        QTest::newRow("shared interface") << true << 0 << kReportLength << 2;
    }

    void twoHandles()
    {
        QFETCH(bool, shared);
        QFETCH(int, secondClaim);
        QFETCH(int, secondSend);
        QFETCH(int, maxClaims);

        vdev->setSharedInterface(shared);
        Handle a = openReady();
        QVERIFY(a);
        Handle b = open();
        QVERIFY(b);
        QCOMPARE(libusb_claim_interface(b.get(), 0), secondClaim);
        // Sent as a, b, a, the order reportsInterleaved() looks for. Without sharing, b's report
        // fails and does not count, so there is no interleaving to see.
        QCOMPARE(send(a.get(), dataReport(0)), kReportLength);
        QCOMPARE(send(b.get(), dataReport(0)), secondSend);
        QCOMPARE(send(a.get(), dataReport(1)), kReportLength);

        const auto claims = vdev->events(Event::Type::ClaimInterface);
        QCOMPARE(claims.size(), 2);
        QVERIFY(claims[0].handle != claims[1].handle);
        QCOMPARE(claims[1].result, secondClaim == 0 ? 0 : -EBUSY);
        QCOMPARE(vdev->maxConcurrentOpens(), 2);
        QCOMPARE(vdev->maxConcurrentClaims(), maxClaims);
        QCOMPARE(vdev->claimsOverlapped(), shared);
        QCOMPARE(vdev->reportsInterleaved(), shared);
    }

    void interleavingNeedsAReturn()
    {
        // One handle after the other is not interleaving; A, B, A is.
        vdev->setSharedInterface(true);
        Handle a = openReady();
        QVERIFY(a);
        QCOMPARE(send(a.get(), dataReport(0)), kReportLength);
        QCOMPARE(send(a.get(), dataReport(1)), kReportLength);
        // openReady() sets the configuration while a holds the interface, which the shared
        // interface permits as well.
        Handle b = openReady();
        QVERIFY(b);
        QCOMPARE(send(b.get(), dataReport(0)), kReportLength);
        QVERIFY(!vdev->reportsInterleaved());
        QCOMPARE(send(a.get(), dataReport(2)), kReportLength);
        QVERIFY(vdev->reportsInterleaved());
    }

    void leavesAfterStartReport_data()
    {
        QTest::addColumn<int>("delayMs");
        QTest::newRow("at once") << 0;
        QTest::newRow("as most boards") << int(VirtualBootloader::kDefaultResetDelayMs);
        QTest::newRow("a slow board") << 500;
    }

    void leavesAfterStartReport()
    {
        QFETCH(int, delayMs);
        vdev->setLeaveAfterStartReport(true);
        // The default row makes no call, so it checks the delay the testbed has from the start.
        if (delayMs != VirtualBootloader::kDefaultResetDelayMs)
            vdev->setResetDelay(delayMs);
        Handle h = openReady();
        QVERIFY(h);
        QCOMPARE(send(h.get(), dataReport(0)), kReportLength);
        QVERIFY(vdev->isPlugged());
        QCOMPARE(send(h.get(), startReport()), kReportLength);
        // Still there for a while, as a board jumping to its application is; then gone.
        if (delayMs == 0)
            QVERIFY(!vdev->isPlugged());
        QVERIFY(vdev->waitFor([&] { return !vdev->isPlugged(); }, delayMs + 5000));
        const QVector<Event> gone = vdev->events(Event::Type::Unplugged);
        QCOMPARE(gone.size(), 1);
        // Measured on the testbed's own clock, from the end of the start report to the unplugging,
        // in microseconds; a delay of 500 ms must show as at least 500000.
        QVERIFY2(gone.constFirst().usec - vdev->reports().constLast().doneUsec >= delayMs * 1000,
                 qPrintable(QString::number(gone.constFirst().usec)));
        QVERIFY(!open());
        h.reset();

        vdev->plug();
        Handle again = openReady();
        QVERIFY(again);
        QCOMPARE(send(again.get(), dataReport(0)), kReportLength);

        // One record across the sections, in order.
        QList<Event::Type> marks;
        for (const Event &e : vdev->events())
            if (e.type == Event::Type::Plugged || e.type == Event::Type::Unplugged)
                marks << e.type;
        QCOMPARE(marks, (QList<Event::Type>{Event::Type::Plugged, Event::Type::Unplugged,
                                            Event::Type::Plugged}));
        // A data report, the start report, and a data report after plugging in again: the record
        // is not cleared when the board leaves.
        QCOMPARE(vdev->reports().size(), 3);
    }

    void unplugFailsOpenHandles()
    {
        Handle h = openReady();
        QVERIFY(h);
        vdev->unplug();
        QCOMPARE(send(h.get(), dataReport(0)), int(LIBUSB_ERROR_NO_DEVICE));
        QVERIFY(!open());
        vdev->plug();
        Handle again = openReady();
        QVERIFY(again);
        QCOMPARE(send(again.get(), dataReport(0)), kReportLength);
    }

    void openAsTheBoardLeaves()
    {
        // Hosts opened the node just as the board left: their calls fail with "no device", as
        // the kernel's do, and the hosts go on. Whether the device had taken a connection before
        // it left is a matter of thread timing: several opens each time make it likely that
        // some had not been taken.
        for (int i = 0; i < 20; ++i) {
            std::vector<int> fds;
            vdev->unplugDuring([&] {
                // The path is bus 1, address 2, the place init() gives the board; plug() brings it
                // back there for the next round. The opens themselves have to succeed, as ENODEV
                // is due from the first call on the descriptor.
                for (int k = 0; k < 8; ++k)
                    fds.push_back(::open("/dev/bus/usb/001/002", O_RDWR | O_CLOEXEC));
            });
            for (int fd : fds) {
                QVERIFY(fd >= 0);
                quint32 caps = 0;
                // Cleared so that an ENODEV left from the previous descriptor cannot satisfy the
                // check.
                errno = 0;
                QCOMPARE(::ioctl(fd, USBDEVFS_GET_CAPABILITIES, &caps), -1);
                QCOMPARE(errno, ENODEV);
                ::close(fd);
            }
            QVERIFY(vdev->waitFor([&] { return vdev->openHandles() == 0; }, 2000));
            vdev->plug();
        }
        // The node answers again once the board is back.
        Handle h = openReady();
        QVERIFY(h);
        QCOMPARE(send(h.get(), dataReport(0)), kReportLength);
    }

    // The path is the bus, a dash, and the ports joined by dots, as Linux names devices: bus 2
    // with ports 4, 1, 3 is 2-4.1.3. With no ports given the root port takes the number of the
    // address.
    void portChains_data()
    {
        QTest::addColumn<int>("bus");
        QTest::addColumn<int>("address");
        QTest::addColumn<QVector<int>>("ports");
        QTest::addColumn<QVector<int>>("chain");
        QTest::addColumn<QString>("path");

        QTest::newRow("root port follows the address")
            << 1 << 2 << QVector<int>{} << QVector<int>{2} << "1-2";
        QTest::newRow("root port of its own")
            << 1 << 7 << QVector<int>{3} << QVector<int>{3} << "1-3";
        QTest::newRow("behind a hub")
            << 1 << 5 << QVector<int>{1, 2} << QVector<int>{1, 2} << "1-1.2";
        QTest::newRow("behind two hubs")
            << 2 << 9 << QVector<int>{4, 1, 3} << QVector<int>{4, 1, 3} << "2-4.1.3";
    }

    void portChains()
    {
        QFETCH(int, bus);
        QFETCH(int, address);
        QFETCH(QVector<int>, ports);
        QFETCH(QVector<int>, chain);
        QFETCH(QString, path);

        QVERIFY(emptyTestbed());
        const int board = vdev->addDevice(bus, address, ports);
        QCOMPARE(vdev->portPath(board), path);
        QCOMPARE(vdev->address(board), address);
        // libusb hears of the new board asynchronously, so the list is fetched again until it
        // shows up.
        QTRY_VERIFY(DeviceList(usb).find(bus, address));

        // Kept until the end of the test: dev and the hubs from libusb_get_parent() are borrowed
        // from this list.
        DeviceList all(usb);
        libusb_device *dev = all.find(bus, address);
        QCOMPARE(portChain(dev), chain);
        // Each tier above is a hub one port shorter, as on a real bus.
        libusb_device *child = dev;
        // Walks up from the board. For ports 4, 1, 3 the first hub must have the chain 4, 1 and
        // the next one 4; a board on a root port has no hub to check and skips the loop.
        for (int depth = chain.size() - 1; depth >= 1; --depth) {
            libusb_device *hub = libusb_get_parent(child);
            QVERIFY(hub);
            libusb_device_descriptor desc{};
            QCOMPARE(libusb_get_device_descriptor(hub, &desc), 0);
            QCOMPARE(int(desc.bDeviceClass), int(LIBUSB_CLASS_HUB));
            QVERIFY(libusb_get_device_address(hub) != address);
            QCOMPARE(portChain(hub), chain.mid(0, depth));
            child = hub;
        }

        // It is the board at that address that answers.
        Handle h = openClaimed(dev);
        QVERIFY(h);
        QCOMPARE(send(h.get(), dataReport(1)), kReportLength);
        const auto reports = vdev->reports();
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].device, board);
    }

    // The ports must survive while the address changes. In the second row no port is given, so it
    // is taken from the first address, 4, and stays 4 at address 9. The next free address after 4
    // is 5, or 6 when another board sits at 5.
    void reenumeration_data()
    {
        QTest::addColumn<QVector<int>>("ports");
        QTest::addColumn<bool>("boardAt5");
        QTest::addColumn<int>("reset");
        QTest::addColumn<int>("newDevnum");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QVector<int>>("chain");

        QTest::newRow("root port, to a given address")
            << QVector<int>{3} << false << int(ToAddress) << 9 << 9 << QVector<int>{3};
        QTest::newRow("port taken from the first address stays")
            << QVector<int>{} << false << int(ToAddress) << 9 << 9 << QVector<int>{4};
        QTest::newRow("behind a hub, to the next address")
            << QVector<int>{1, 2} << false << int(ToNextAddress) << 0 << 5 << QVector<int>{1, 2};
        QTest::newRow("next address skips one in use")
            << QVector<int>{2} << true << int(ToNextAddress) << 0 << 6 << QVector<int>{2};
        QTest::newRow("after the start report")
            << QVector<int>{1, 2} << false << int(AfterStartReport) << 0 << 5 << QVector<int>{1, 2};
    }

    void reenumeration()
    {
        QFETCH(QVector<int>, ports);
        QFETCH(bool, boardAt5);
        QFETCH(int, reset);
        QFETCH(int, newDevnum);
        QFETCH(int, expected);
        QFETCH(QVector<int>, chain);

        QVERIFY(emptyTestbed());
        // Added first, this board becomes device 0 and the one under test device 1, so the calls
        // below pass the index. It sits on port 4, away from port 2, which that row uses.
        if (boardAt5)
            vdev->addDevice(1, 5, {4});
        const int board = vdev->addDevice(1, 4, ports);
        const QString path = vdev->portPath(board);
        QTRY_VERIFY(DeviceList(usb).find(1, 4));

        // The reference is taken before the temporary list is destroyed at the end of the
        // statement. It keeps old valid for the attempt to open it after the board has moved.
        libusb_device *old = libusb_ref_device(DeviceList(usb).find(1, 4));
        const std::unique_ptr<libusb_device, decltype(&libusb_unref_device)> oldRef(
            old, &libusb_unref_device);
        Handle h = openClaimed(old);
        QVERIFY(h);
        QCOMPARE(send(h.get(), dataReport(0)), kReportLength);
        if (reset == AfterStartReport) {
            vdev->setReenumerateAfterStartReport(true, board);
            QCOMPARE(send(h.get(), startReport()), kReportLength);
        } else {
            QCOMPARE(vdev->reenumerate(board, newDevnum), expected);
        }
        // After a start report the move happens on its own time, and isPlugged() alone could still
        // be seeing the board at its old address, so both conditions are needed.
        QVERIFY(vdev->waitFor(
            [&] { return vdev->isPlugged(board) && vdev->address(board) == expected; }, 2000));
        QCOMPARE(vdev->portPath(board), path);

        // The old address is gone for good.
        QCOMPARE(send(h.get(), dataReport(1)), int(LIBUSB_ERROR_NO_DEVICE));
        QTRY_VERIFY(!DeviceList(usb).find(1, 4));
        libusb_device_handle *stale = nullptr;
        QCOMPARE(libusb_open(old, &stale), int(LIBUSB_ERROR_NO_DEVICE));

        // The same board answers at the new address, on the same port.
        QTRY_VERIFY(DeviceList(usb).find(1, expected));
        DeviceList all(usb);
        libusb_device *moved = all.find(1, expected);
        QCOMPARE(portChain(moved), chain);
        Handle again = openClaimed(moved);
        QVERIFY(again);
        QCOMPARE(send(again.get(), dataReport(0)), kReportLength);

        using Mark = QPair<Event::Type, int>;
        QCOMPARE(plugMarks(*vdev, board), (QList<Mark>{{Event::Type::Plugged, 4},
                                                       {Event::Type::Unplugged, 4},
                                                       {Event::Type::Plugged, expected}}));
        // The report to the old address never reached the board.
        const auto reports = vdev->reports();
        QCOMPARE(reports.size(), reset == AfterStartReport ? 3 : 2);
        QCOMPARE(reports.last().device, board);
        QCOMPARE(reports.last().result, 0);
        QVERIFY(reports.last().handle != reports.first().handle);
    }

    void twoBoardsOnTwoPorts_data()
    {
        QTest::addColumn<QVector<int>>("portsA");
        QTest::addColumn<QVector<int>>("portsB");
        QTest::addColumn<bool>("oneHub");

        QTest::newRow("root ports 1-1 and 1-2") << QVector<int>{1} << QVector<int>{2} << false;
        QTest::newRow("two ports of one hub") << QVector<int>{3, 1} << QVector<int>{3, 2} << true;
    }

    void twoBoardsOnTwoPorts()
    {
        QFETCH(QVector<int>, portsA);
        QFETCH(QVector<int>, portsB);
        QFETCH(bool, oneHub);

        QVERIFY(emptyTestbed());
        const int a = vdev->addDevice(1, 2, portsA);
        const int b = vdev->addDevice(1, 3, portsB);
        QTRY_VERIFY(DeviceList(usb).find(1, 2) && DeviceList(usb).find(1, 3));
        // Declared outside the block so that they outlive the device list in it; an open handle
        // holds its device by itself. A null Handle still has to be given the deleter, because its
        // type is a function pointer.
        Handle ha(nullptr, &libusb_close);
        Handle hb(nullptr, &libusb_close);
        {
            DeviceList all(usb);
            libusb_device *devA = all.find(1, 2);
            libusb_device *devB = all.find(1, 3);
            QCOMPARE(portChain(devA), portsA);
            QCOMPARE(portChain(devB), portsB);
            if (oneHub) {
                QVERIFY(libusb_get_parent(devA));
                // The same pointer for both means one hub in libusb's tree, not two hubs with
                // equal port chains.
                QCOMPARE(libusb_get_parent(devA), libusb_get_parent(devB));
            }
            // Both held at once, each by its own handle.
            ha = openClaimed(devA);
            hb = openClaimed(devB);
        }
        QVERIFY(ha);
        QVERIFY(hb);
        QCOMPARE(send(ha.get(), dataReport(1)), kReportLength);
        QCOMPARE(send(hb.get(), dataReport(2)), kReportLength);
        const auto reports = vdev->reports();
        QCOMPARE(reports.size(), 2);
        QCOMPARE(reports[0].device, a);
        QCOMPARE(reports[1].device, b);

        // One resets; the other keeps its address, its port and its handle.
        QCOMPARE(vdev->reenumerate(a), 4);
        QCOMPARE(send(hb.get(), dataReport(3)), kReportLength);
        QCOMPARE(send(ha.get(), dataReport(3)), int(LIBUSB_ERROR_NO_DEVICE));
        QTRY_VERIFY(DeviceList(usb).find(1, 4) && !DeviceList(usb).find(1, 2));
        DeviceList all(usb);
        QCOMPARE(portChain(all.find(1, 4)), portsA);
        QCOMPARE(portChain(all.find(1, 3)), portsB);
        // Gives 1-1 for the root port row and 1-3.1 for the hub row.
        QCOMPARE(vdev->portPath(a),
                 QString("1-" + QString::number(portsA[0]) + (oneHub ? ".1" : "")));
    }

    void waitsForReportsFromAnotherThread()
    {
        vdev->setLatency(100);
        Handle h = openReady();
        QVERIFY(h);
        QVERIFY(!vdev->waitForReports(1, 50));
        std::thread sender([&] {
            send(h.get(), dataReport(0));
            send(h.get(), dataReport(1));
        });
        // Two transfers of 100 ms each fit well within 2000 ms. The result is kept for after
        // join(): a failing QVERIFY returns at once, and destroying a thread that has not been
        // joined ends the program.
        const bool arrived = vdev->waitForReports(2, 2000);
        sender.join();
        QVERIFY(arrived);
        QVERIFY(!vdev->waitForReports(3, 50));
    }
};

QTEST_GUILESS_MAIN(TestVirtualDevice)
#include "tst_virtualdevice.moc"
