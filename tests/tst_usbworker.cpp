// SPDX-License-Identifier: MIT
// USBWorker against the virtual bootloader through the real libusb: device set-up, the probe,
// and the upload protocol byte for byte.
#include "devicefaults.h"
#include "devicerecord.h"
#include "hexfiles.h"
#include "signalrecorder.h"
#include "virtualbootloader.h"
#include "words/messages.h"
#include "worker/uploadreport.h"
#include "worker/usbworker.h"

#include <QRegularExpression>
#include <QTest>
#include <QThread>

#include <libusb.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <vector>

using Event = VirtualBootloader::Event;
using Fault = VirtualBootloader::Fault;

namespace {
// The texts carry the prefix under which SignalRecorder::all() lists a line. Progress and the end
// of a run appear in the same list as progress:N and finished, so one comparison covers both
// wording and order.
const QString kNotFound = QStringLiteral("line:Could not find device, check your permissions?");
const QString kNotAttached =
    QStringLiteral("line:No board is attached: no 03EB:2067 device in its bootloader was found; "
                   "put the board into its bootloader (usually: press reset) and check the cable");
const QString kAccessDenied =
    QStringLiteral("line:A 03EB:2067 device is attached but could not be opened "
                   "(LIBUSB_ERROR_ACCESS): install the udev rule 60-vantrel.rules, then replug "
                   "the device");

// The setup packet of a HID SET_REPORT: 0x21 is host to device, class request, interface
// recipient; 0x0200 is an output report with ID 0; wIndex names interface 0. The 258 bytes are a
// two-byte header and 256 bytes of data, so a short last block still goes out at full length.
bool isReportSetup(const VirtualBootloader::ControlSetup &s)
{
    return s.bmRequestType == 0x21 && s.bRequest == 0x09 && s.wValue == 0x0200 && s.wIndex == 0 &&
           s.wLength == 258;
}
} // namespace

// Each test gets its own virtual device and libusb context from init(), then calls find() to
// upload or findFreerun() to probe on a worker. It compares the signals a SignalRecorder caught,
// the typed results and what the device recorded. Workers borrow the context, so they must be gone
// before cleanup() closes it; as locals of the test function, or deleted with their thread, they
// are.
class TestUsbWorker : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void probeFindsReadyDevice();
    void probeFailures_data();
    void probeFailures();
    void uploadSetupFailures_data();
    void uploadSetupFailures();
    void detachesKernelDriverOnce();
    void keepsActiveConfiguration();
    void uploadIsByteExact_data();
    void uploadIsByteExact();
    void failedBlockStopsUpload_data();
    void failedBlockStopsUpload();
    void shortWriteIsAFailedBlock();
    void startReportFailure_data();
    void startReportFailure();
    void sendsSnapshotTakenWhenMade();
    void interruptionStopsBetweenTransfers();

private:
    QStringList run(USBWorker &worker, void (USBWorker::*slot)());
    std::unique_ptr<USBWorker> makeWorker(const QByteArray &image);

    std::unique_ptr<VirtualBootloader> vdev;
    libusb_context *usb = nullptr;
};

// Runs before each test function and each data row, so faults and recorded events do not carry
// over from one row to the next.
void TestUsbWorker::init()
{
    vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    QCOMPARE(libusb_init(&usb), 0); // after the device: see VirtualBootloader
}

// The context goes first, while the device it refers to still exists, the reverse of the order in
// init().
void TestUsbWorker::cleanup()
{
    libusb_exit(usb);
    usb = nullptr;
    vdev.reset();
}

// The length passes through quint16, so 65535 bytes is the largest image a test can ask for.
// Callers such as startReportFailure() hand in a temporary that is gone before find() runs, so
// these tests rely on the worker copying the bytes in its constructor.
std::unique_ptr<USBWorker> TestUsbWorker::makeWorker(const QByteArray &image)
{
    return std::make_unique<USBWorker>(usb, reinterpret_cast<const quint8 *>(image.constData()),
                                       quint16(image.size()));
}

// Calls the slot directly in the test's thread, so the whole run is over when it returns. The
// recorder is connected first to catch the earliest signal and ends with this call; tests that
// need the typed results as well keep a recorder of their own.
QStringList TestUsbWorker::run(USBWorker &worker, void (USBWorker::*slot)())
{
    SignalRecorder recorder(&worker);
    (worker.*slot)();
    return recorder.all();
}

void TestUsbWorker::probeFindsReadyDevice()
{
    auto worker = makeWorker({});
    SignalRecorder recorder(worker.get());
    worker->findFreerun();
    QCOMPARE(recorder.all(), QStringList{QStringLiteral("finished")});
    QVERIFY(recorder.presence() && recorder.presence()->ready());
    // Let go before finished(): released by then, and closed so the next probe can open it.
    QCOMPARE(vdev->events(Event::Type::ClaimInterface).size(), 1);
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(), 1);
    // The device may notice the close a little later than the caller, hence a wait of up to 2
    // seconds rather than a direct comparison.
    QVERIFY(vdev->waitFor([&] { return vdev->openHandles() == 0; }, 2000));
    QVERIFY(vdev->reports().isEmpty());

    // A second probe right after finds the device ready again.
    auto again = makeWorker({});
    SignalRecorder second(again.get());
    again->findFreerun();
    QVERIFY(second.presence() && second.presence()->ready());
}

// Rows follow the set-up steps in order: find, open, detach, configure, claim. The enums go
// through the table as int, which needs no metatype registration. NotAttached pairs with
// LIBUSB_SUCCESS because with no device there is no failed libusb call to name.
void TestUsbWorker::probeFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("error");
    using S = Presence::State;
    QTest::newRow("no device") << "absent" << int(S::Absent) << int(SetupStep::NotAttached)
                               << int(LIBUSB_SUCCESS);
    QTest::newRow("access denied")
        << "denied" << int(S::NotUsable) << int(SetupStep::Open) << int(LIBUSB_ERROR_ACCESS);
    QTest::newRow("driver will not detach")
        << "detach" << int(S::NotUsable) << int(SetupStep::Detach) << int(LIBUSB_ERROR_OTHER);
    QTest::newRow("configuration refused")
        << "config" << int(S::NotUsable) << int(SetupStep::Configure) << int(LIBUSB_ERROR_OTHER);
    QTest::newRow("interface busy")
        << "busy" << int(S::NotUsable) << int(SetupStep::Claim) << int(LIBUSB_ERROR_BUSY);
}

namespace {
} // namespace

void TestUsbWorker::probeFailures()
{
    QFETCH(QString, fault);
    QFETCH(int, state);
    QFETCH(int, step);
    QFETCH(int, error);
    const auto denied = applyFault(*vdev, fault);
    auto worker = makeWorker({});
    SignalRecorder recorder(worker.get());
    worker->findFreerun();
    QCOMPARE(recorder.all(), QStringList{QStringLiteral("finished")});
    // The typed result says why, so a front end can tell the user.
    const std::optional<Presence> presence = recorder.presence();
    QVERIFY(presence);
    QCOMPARE(int(presence->state), state);
    QCOMPARE(int(presence->step), step);
    QCOMPARE(messages::errorName(presence->error), messages::errorName(error));
    QVERIFY(vdev->events(Event::Type::ReleaseInterface).isEmpty()); // nothing was claimed
    // In the detach, config and busy rows the device had been opened before the step failed, so
    // the worker has to close it on the error path too.
    QVERIFY(vdev->waitFor([&] { return vdev->openHandles() == 0; }, 2000));
}

// The output has two shapes. Without an opened device the general kNotFound comes first and the
// reason second; once opened, the failed step comes first as an ERROR line, then the reason with
// advice. In both, finished comes last, so whoever waits for it is not left hanging.
void TestUsbWorker::uploadSetupFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("expected");
    const QString finished = QStringLiteral("finished");
    QTest::newRow("no device") << "absent" << QStringList{kNotFound, kNotAttached, finished};
    QTest::newRow("access denied") << "denied" << QStringList{kNotFound, kAccessDenied, finished};
    // Opened but not usable: the failed step, then why and what to do.
    QTest::newRow("driver will not detach")
        << "detach"
        << QStringList{
               QStringLiteral("line:ERROR: Could not detach kernel driver (LIBUSB_ERROR_OTHER)"),
               QStringLiteral("line:USB Device found but not ready (kernel driver would not "
                              "detach, LIBUSB_ERROR_OTHER): unbind the kernel driver, or replug "
                              "the device"),
               finished};
    QTest::newRow("configuration refused")
        << "config"
        << QStringList{QStringLiteral("line:ERROR: Could not set USB config (LIBUSB_ERROR_OTHER)"),
                       QStringLiteral("line:USB Device found but not ready (configuration "
                                      "refused, LIBUSB_ERROR_OTHER): replug the device"),
                       finished};
    QTest::newRow("interface busy")
        << "busy"
        << QStringList{
               QStringLiteral("line:ERROR: Could not claim USB interface (LIBUSB_ERROR_BUSY)"),
               QStringLiteral("line:USB Device found but not ready (interface busy, "
                              "LIBUSB_ERROR_BUSY): another program holds it; close that program"),
               finished};
}

void TestUsbWorker::uploadSetupFailures()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, expected);
    const auto denied = applyFault(*vdev, fault);
    auto worker = makeWorker(rampImage(300));
    QCOMPARE(run(*worker, &USBWorker::find), expected);
    QVERIFY(vdev->reports().isEmpty());
    QVERIFY(vdev->events(Event::Type::ReleaseInterface).isEmpty());
    QVERIFY(vdev->waitFor([&] { return vdev->openHandles() == 0; }, 2000));
}

void TestUsbWorker::detachesKernelDriverOnce()
{
    vdev->setKernelDriver(QStringLiteral("usbhid"));
    const QByteArray image = rampImage(10);
    auto worker = makeWorker(image);
    const QStringList lines =
        run(*worker, &USBWorker::find).filter(QRegularExpression(QStringLiteral("^line:")));
    // value() gives an empty string past the end, so a missing line fails the comparison instead
    // of indexing out of range.
    QCOMPARE(lines.value(0), QStringLiteral("line:Detached kernel driver"));
    QCOMPARE(lines.value(1), QStringLiteral("line:Starting Application..."));
    QCOMPARE(vdev->events(Event::Type::DetachKernelDriver).size(), 1);
    QVERIFY(!vdev->kernelDriverBound());
    QCOMPARE(receivedData(*vdev), expectedReports(image));
}

void TestUsbWorker::keepsActiveConfiguration()
{
    // Already in configuration 1: no SET_CONFIGURATION, which would reset the device.
    auto probe = makeWorker({});
    run(*probe, &USBWorker::findFreerun);
    QVERIFY(vdev->events(Event::Type::SetConfiguration).isEmpty());

    // Unconfigured: configuration 1 is selected.
    vdev->setUnconfigured();
    auto worker = makeWorker({});
    SignalRecorder recorder(worker.get());
    worker->findFreerun();
    QVERIFY(recorder.presence() && recorder.presence()->ready());
    // Events pile up from init() on, so a count of 1 also confirms that the first probe added
    // none.
    const auto sets = vdev->events(Event::Type::SetConfiguration);
    QCOMPARE(sets.size(), 1);
    QCOMPARE(sets.first().value, 1);
    QCOMPARE(vdev->configuration(), 1);
}

void TestUsbWorker::uploadIsByteExact_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QStringList>("progress");
    QTest::addColumn<QString>("summary"); // then " in S.SS s"
    // Builds the expected progress entries. A run starts with 0 and adds one entry per accepted
    // block; the empty image has no blocks and goes straight to 100.
    auto seq = [](std::initializer_list<int> values) {
        QStringList list;
        for (int v : values)
            list << QStringLiteral("progress:%1").arg(v);
        return list;
    };
    QTest::newRow("empty image") << 0 << seq({100}) << "Uploaded 0 bytes in 0 blocks";
    QTest::newRow("1 byte") << 1 << seq({0, 100}) << "Uploaded 1 byte in 1 block";
    QTest::newRow("255 bytes") << 255 << seq({0, 100}) << "Uploaded 255 bytes in 1 block";
    QTest::newRow("256 bytes") << 256 << seq({0, 100}) << "Uploaded 256 bytes in 1 block";
    QTest::newRow("257 bytes") << 257 << seq({0, 99, 100}) << "Uploaded 257 bytes in 2 blocks";
    QTest::newRow("1000 bytes") << 1000 << seq({0, 25, 51, 76, 100})
                                << "Uploaded 1000 bytes in 4 blocks";
    QStringList largest = seq({0});
    // Entries are per block even when the figure does not change: blocks 1 and 2 give 25600 /
    // 65535 and 51200 / 65535, both 0, and block 3 gives 1. At block 256 the product is 65536, one
    // more than the image has, so it is cut to 65535.
    for (int k = 1; k <= 256; ++k)
        largest << QStringLiteral("progress:%1").arg(qMin(k * 256, 65535) * 100 / 65535);
    QTest::newRow("largest image") << 65535 << largest << "Uploaded 65535 bytes in 256 blocks";
}

void TestUsbWorker::uploadIsByteExact()
{
    QFETCH(int, size);
    QFETCH(QStringList, progress);
    QFETCH(QString, summary);
    const QByteArray image = rampImage(size);
    auto worker = makeWorker(image);
    SignalRecorder recorder(worker.get());
    worker->find();
    const QStringList emitted = recorder.all();

    QCOMPARE(emitted.filter(QRegularExpression(QStringLiteral("^progress:"))), progress);
    // Each report's bytes are the blocks accepted so far, of the image's total, and its percent
    // is their share: no report pairs one block's bytes with another's percent.
    const QVector<UploadProgress> reports = recorder.progress();
    // Entry i is made after i blocks. For 1000 bytes the counts are 0, 256, 512, 768 and 1000, the
    // last one cut from 1024 because block 3 holds 232 bytes.
    for (int i = 0; i < reports.size(); ++i) {
        QCOMPARE(reports.at(i).total, size);
        QCOMPARE(reports.at(i).bytes, qMin(i * 256, size));
    }
    QCOMPARE(reports.constLast().bytes, size);
    const QStringList lines = emitted.filter(QRegularExpression(QStringLiteral("^line:")));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("line:Starting Application..."));
    // anchoredPattern() makes the expression cover the whole line, and escape() keeps the summary
    // literal. The seconds vary from run to run, so just their form with two decimals is checked.
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QStringLiteral("line:") + QRegularExpression::escape(summary) +
                                    QStringLiteral(" in \\d+\\.\\d\\d s")))
                 .match(lines.at(1))
                 .hasMatch(),
             qPrintable(lines.at(1)));
    QCOMPARE(emitted.last(), QStringLiteral("finished"));
    QCOMPARE(emitted.count(QStringLiteral("finished")), 1);

    QCOMPARE(receivedData(*vdev), expectedReports(image));
    // The start report is among these, so it too must use the same request and the full 258 bytes.
    for (const Event &e : vdev->reports())
        QVERIFY(isReportSetup(e.setup));
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(), 1);
}

// The image is 1024 bytes, four blocks, so the last progress is the share of the blocks before the
// fault: with block 3 failing, three are through, 768 of 1024 or 75 percent.
void TestUsbWorker::failedBlockStopsUpload_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("block");
    QTest::addColumn<QString>("errorName");
    QTest::addColumn<QString>("lastProgress");
    QTest::newRow("time-out at block 3") << int(Fault::Timeout) << 3 << "LIBUSB_ERROR_TIMEOUT"
                                         << "progress:75";
    QTest::newRow("stall at block 0") << int(Fault::Stall) << 0 << "LIBUSB_ERROR_PIPE"
                                      << "progress:0";
    QTest::newRow("device gone at block 2") << int(Fault::Vanish) << 2 << "LIBUSB_ERROR_NO_DEVICE"
                                            << "progress:50";
}

void TestUsbWorker::failedBlockStopsUpload()
{
    QFETCH(int, fault);
    QFETCH(int, block);
    QFETCH(QString, errorName);
    QFETCH(QString, lastProgress);
    vdev->setFault(block, Fault(fault));
    const QByteArray image = rampImage(1024);
    auto worker = makeWorker(image);
    SignalRecorder recorder(worker.get());
    worker->find();
    const QStringList emitted = recorder.all();
    const std::optional<UploadOutcome> outcome = recorder.outcome();
    QVERIFY(outcome);
    QCOMPARE(outcome->result, UploadOutcome::Result::BlockFailed);
    // The block counts from 0 in the outcome and in the ERROR line, and from 1 in the advice: a
    // fault at block 3 reads block [3] and then block 4 of 4.
    QCOMPARE(outcome->block, block);
    QCOMPARE(messages::errorName(outcome->error), errorName);

    const QStringList lines = emitted.filter(QRegularExpression(QStringLiteral("^line:")));
    // The failure, then which of the blocks and what to do.
    QCOMPARE(
        lines,
        (QStringList{
            QStringLiteral("line:ERROR[%1]: Could not write block [%2]").arg(errorName).arg(block),
            QStringLiteral("line:Upload failed at block %1 of 4, the "
                           "application was not started: put the board into "
                           "its bootloader again (usually: press reset) and "
                           "upload again; if it fails again, try another "
                           "cable or port")
                .arg(block + 1)}));
    QCOMPARE(emitted.filter(QRegularExpression(QStringLiteral("^progress:"))).last(), lastProgress);
    QCOMPARE(emitted.count(QStringLiteral("finished")), 1);
    QCOMPARE(emitted.last(), QStringLiteral("finished"));
    // The failed block is absent from this list, so a fault at block 0 leaves it empty; an upload
    // that went on after the failure would add entries.
    QCOMPARE(receivedData(*vdev, true), expectedReports(image).mid(0, block));
    // Both header bytes have to be tested, since data block 255 begins with 0xFF as well, followed
    // by 0x00. reports() includes transfers the device failed, so an attempted start report would
    // show up too.
    for (const Event &e : vdev->reports())
        QVERIFY(quint8(e.data.at(0)) != 0xFF || e.data.at(1) != char(0xFF)); // no start report
}

void TestUsbWorker::shortWriteIsAFailedBlock()
{
    // The device takes 100 of the 258 bytes of block 1, and libusb returns that count rather than
    // an error, so the worker has to compare it with the length sent. The 600 bytes make three
    // blocks, which leaves one that must not go out.
    vdev->setShortTransfer(1, 100);
    const QByteArray image = rampImage(600);
    auto worker = makeWorker(image);
    SignalRecorder recorder(worker.get());
    worker->find();
    const QStringList lines = recorder.all().filter(QRegularExpression(QStringLiteral("^line:")));
    QCOMPARE(lines.value(0), QStringLiteral("line:ERROR[short write, 100 of 258 bytes "
                                            "accepted]: Could not write block [1]"));
    QVERIFY2(lines.value(1).startsWith(QStringLiteral("line:Upload failed at block 2 of 3,")),
             qPrintable(lines.value(1)));
    // Blocks 0 and 1 reached the device; nothing after, and no start report.
    QCOMPARE(receivedData(*vdev, true), expectedReports(image).mid(0, 2));
    const std::optional<UploadOutcome> outcome = recorder.outcome();
    QVERIFY(outcome);
    QCOMPARE(outcome->result, UploadOutcome::Result::ShortWrite);
    QCOMPARE(outcome->block, 1);
    QCOMPARE(outcome->accepted, 100);
    QVERIFY(!outcome->succeeded());
}

void TestUsbWorker::startReportFailure_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QStringList>("warnings");
    // A stall is the device, still there, refusing; a device that is gone may simply have
    // started its application before answering.
    QTest::newRow("stall") << int(Fault::Stall)
                           << QStringList{QStringLiteral(
                                  "line:WARNING[LIBUSB_ERROR_PIPE]: the device refused the start "
                                  "report, the application may not have started")};
    // No answer at all may be a device that reset first, or one that never took the report.
    QTest::newRow("time-out") << int(Fault::Timeout)
                              << QStringList{QStringLiteral(
                                     "line:WARNING[LIBUSB_ERROR_TIMEOUT]: the device did not "
                                     "answer the start report, the application may not have "
                                     "started")};
    QTest::newRow("device gone") << int(Fault::Vanish) << QStringList{};
    // Taken only in part: the bootloader may not have read it as the start report either.
    QTest::newRow("short start report")
        << -1
        << QStringList{QStringLiteral("line:WARNING[short write, 100 of 258 bytes accepted]: the "
                                      "device took only part of the start report, the "
                                      "application may not have started")};
}

// By the time the start report goes out all the data has been accepted, so a failure there is at
// most a warning: the outcome still succeeds, progress ends at 100 and no ERROR line appears.
void TestUsbWorker::startReportFailure()
{
    QFETCH(int, fault);
    QFETCH(QStringList, warnings);
    // The table's -1 is no Fault value; it asks for a short transfer, which is set through a call
    // of its own.
    if (fault < 0)
        vdev->setShortTransfer(VirtualBootloader::StartReport, 100);
    else
        vdev->setFault(VirtualBootloader::StartReport, Fault(fault));
    auto worker = makeWorker(rampImage(100));
    SignalRecorder recorder(worker.get());
    worker->find();
    const QStringList emitted = recorder.all();
    QVERIFY(emitted.filter(QRegularExpression(QStringLiteral("^line:ERROR"))).isEmpty());
    QCOMPARE(emitted.filter(QStringLiteral("WARNING")), warnings);
    QVERIFY(emitted.contains(QStringLiteral("line:Starting Application...")));
    QCOMPARE(emitted.filter(QRegularExpression(QStringLiteral("^progress:"))).last(),
             QStringLiteral("progress:100"));
    QVERIFY(recorder.outcome() && recorder.outcome()->succeeded());
}

void TestUsbWorker::sendsSnapshotTakenWhenMade()
{
    QByteArray buffer = rampImage(700);
    const QByteArray original = buffer;
    auto worker = makeWorker(buffer);
    buffer.fill(0x00); // the window reloads a file while the upload is under way
    run(*worker, &USBWorker::find);
    QCOMPARE(receivedData(*vdev), expectedReports(original));
}

void TestUsbWorker::interruptionStopsBetweenTransfers()
{
    // At 20 ms a transfer the 256 blocks take over 5 seconds, which leaves time to interrupt and
    // makes the 3 second wait below a real check that the upload stopped early.
    vdev->setLatency(20);
    const QByteArray image = rampImage(65535);
    // Ownership leaves the unique_ptr here; the worker is deleted in its own thread through the
    // deleteLater() connection below.
    auto *worker = makeWorker(image).release();
    QThread thread;
    worker->moveToThread(&thread);
    SignalRecorder recorder(worker);
    connect(&thread, &QThread::started, worker, &USBWorker::find);
    // The QThread object belongs to the test's thread, which sits in wait() and runs no event
    // loop. A queued quit() would not be delivered there, so it has to be called directly from the
    // worker's thread.
    connect(worker, &USBWorker::finished, &thread, &QThread::quit, Qt::DirectConnection);
    connect(&thread, &QThread::finished, worker, &QObject::deleteLater, Qt::DirectConnection);
    thread.start();
    // Interrupting after three reports makes sure the upload is under way; before that, the set-up
    // could still be running.
    QVERIFY(vdev->waitForReports(3, 5000));
    thread.requestInterruption();
    QVERIFY(thread.wait(3000));

    const QStringList lines = recorder.all().filter(QRegularExpression(QStringLiteral("^line:")));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(
        lines.first().startsWith(QStringLiteral("line:ERROR: Upload interrupted before block [")),
        qPrintable(lines.first()));
    QCOMPARE(recorder.all().last(), QStringLiteral("finished"));
    const auto reports = receivedData(*vdev);
    QVERIFY(reports.size() < 256);
    // Whatever arrived is an unbroken run of whole blocks from block 0, as the interruption is
    // noticed between transfers and not within one.
    QCOMPARE(reports, expectedReports(image).mid(0, reports.size()));
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(), 1);
}

QTEST_GUILESS_MAIN(TestUsbWorker)
#include "tst_usbworker.moc"
