// vantrel-cli run as a program, against the virtual bootloader: the child process inherits
// umockdev's preload and testbed from this test, so it drives the real libusb on the same
// virtual devices the test plugs, unplugs and examines.
#include "devicerecord.h"
#include "hexfiles.h"
#include "virtualbootloader.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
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

const QString kStarting = QStringLiteral("Starting Application...");
const QString kFound = QStringLiteral("Found USB Device!");
const QString kGone = QStringLiteral("USB Device disconnected");

QStringList linesOf(const QByteArray &text)
{
    QStringList lines = QString::fromLocal8Bit(text).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines;
}

// What a terminal shows for `raw`: carriage return, erase to end of line (ESC [ K) and new
// line are obeyed; `pending` gets what is left on the last, unfinished line.
QStringList screenLines(const QByteArray &raw, QByteArray *pending)
{
    QStringList lines;
    QByteArray current;
    int column = 0;
    for (int i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines << QString::fromLocal8Bit(current);
            current.clear();
            column = 0;
        } else if (raw.mid(i, 3) == "\x1b[K") {
            current.truncate(column);
            i += 2;
        } else {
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
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c == '\n' || (c >= 0x20 && c < 0x7F); });
}

} // namespace

// One run of vantrel-cli. Standard output can go to a pseudo-terminal instead of a pipe.
class Cli : public QProcess
{
public:
    ~Cli() override
    {
        if (state() != NotRunning) {
            kill();
            waitForFinished();
        }
        closePty();
    }

    // Gives standard output a pseudo-terminal; false where the system has none to give.
    bool openTerminal()
    {
        if (::openpty(&ptyMaster, &ptySlave, nullptr, nullptr, nullptr) != 0)
            return false;
        ::fcntl(ptyMaster, F_SETFL, O_NONBLOCK);
        return true;
    }

    void launch(const QStringList &args)
    {
        start(QStringLiteral(VANTREL_CLI), args);
        if (!waitForStarted())
            qFatal("cannot start %s", VANTREL_CLI);
    }

    bool waitForOut(const QString &text, int timeoutMs = 10000)
    {
        return QTest::qWaitFor(
            [&] {
                collect();
                return QString::fromLocal8Bit(out).contains(text);
            },
            timeoutMs);
    }

    void interrupt() { ::kill(pid_t(processId()), SIGINT); }

    // The exit status, or -1 if it crashed or did not end in time. Output is read meanwhile:
    // a child writing to a full terminal would otherwise wait for us for ever.
    int finish(int timeoutMs = 30000)
    {
        const bool ended = QTest::qWaitFor(
            [&] {
                collect();
                return state() == NotRunning;
            },
            timeoutMs);
        if (!ended) {
            kill();
            waitForFinished();
        }
        collect();
        return ended && exitStatus() == NormalExit ? exitCode() : -1;
    }

    QStringList outLines() const { return linesOf(out); }
    QStringList errLines() const { return linesOf(err); }

    QByteArray out;
    QByteArray err;

protected:
    void setupChildProcess() override
    {
        if (ptySlave >= 0)
            ::dup2(ptySlave, STDOUT_FILENO);
    }

private:
    void collect()
    {
        err += readAllStandardError();
        if (ptyMaster < 0) {
            out += readAllStandardOutput();
            return;
        }
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(ptyMaster, buffer, sizeof buffer)) > 0)
            out.append(buffer, int(n));
    }

    void closePty()
    {
        for (int *fd : {&ptyMaster, &ptySlave}) {
            if (*fd >= 0)
                ::close(*fd);
            *fd = -1;
        }
    }

    int ptyMaster = -1;
    int ptySlave = -1;
};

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
    void waitUploadsToDevicePluggedLater();
    void waitGivesUp();
    void interruptWhileWaiting();
    void interruptStopsUploadBetweenTransfers();
    void allDevices_data();
    void allDevices();
    void probe_data();
    void probe();
    void probeWatchReportsArrivalAndDeparture();
    void info_data();
    void info();
    void infoNamesTheBadLine_data();
    void infoNamesTheBadLine();
    void outputWithoutTerminalIsPlain();
    void terminalRedrawsProgressInPlace();
    void badUsage_data();
    void badUsage();
    void versionIsTheWindows();

private:
    QString writeHex(const QByteArray &image, const QString &name = QStringLiteral("fw.hex"));
    QString writeText(const QByteArray &text, const QString &name);
    static QStringList loadLines(const QString &path, int size);
    static void compareUploadOutput(const QStringList &lines, const QString &path, int size,
                                    const QString &prefix = QString());

    QTemporaryDir dir;
    std::unique_ptr<VirtualBootloader> vdev;
};

void TestCli::init()
{
    // Before any child starts: the child finds the testbed through the environment.
    vdev = std::make_unique<VirtualBootloader>();
}

void TestCli::cleanup()
{
    vdev.reset();
}

QString TestCli::writeText(const QByteArray &text, const QString &name)
{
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

QStringList TestCli::loadLines(const QString &path, int size)
{
    return {QStringLiteral("Opening filestream: ") + path,
            QStringLiteral("Successfully parsed ") + path,
            QStringLiteral("Firmware image is: %1 bytes | %2% usage")
                .arg(size)
                .arg(size * 100 / 65536)};
}

// The loader's three lines, then the worker's two, as the window's console shows them.
void TestCli::compareUploadOutput(const QStringList &lines, const QString &path, int size,
                                  const QString &prefix)
{
    QCOMPARE(lines.mid(0, 3), loadLines(path, size));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(3), prefix + kStarting);
    const QRegExp summary(QRegExp::escape(prefix) +
                          QStringLiteral("Uploaded %1 bytes in %2 blocks in \\d+\\.\\d\\d s")
                              .arg(size)
                              .arg((size + 255) / 256));
    QVERIFY2(summary.exactMatch(lines.at(4)), qPrintable(lines.at(4)));
}

void TestCli::uploadIsByteExact_data()
{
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
    QCOMPARE(receivedData(*vdev), expectedReports(image));
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(), 1);
    QCOMPARE(vdev->maxConcurrentOpens(), 1);
}

void TestCli::uploadWithoutDevice()
{
    const QString path = writeHex(rampImage(100));
    Cli cli;
    cli.launch({QStringLiteral("upload"), path});
    QCOMPARE(cli.finish(), 69);
    QCOMPARE(cli.outLines(), loadLines(path, 100));
    QCOMPARE(cli.errLines().value(0),
             QStringLiteral("Could not find device, check your permissions?"));
    QCOMPARE(cli.errLines().constLast(), QStringLiteral("Device not ready, nothing was uploaded"));
}

void TestCli::badFileTouchesNoDevice_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QList<QByteArray> records = hexText(rampImage(48)).split('\n');
    records[2][9] = records[2][9] == '0' ? '1' : '0'; // first data digit of line 3
    const QByteArray badSum = records.join('\n');
    QTest::newRow("checksum wrong on line 3")
        << badSum << QStringLiteral(": line 3: checksum mismatch (expected 0x");
    QTest::newRow("missing file") << QByteArray()
                                  << QStringLiteral("ERROR: Unable to open hex file ");
}

void TestCli::badFileTouchesNoDevice()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    vdev->addDevice();
    const QString path = text.isEmpty() ? dir.filePath(QStringLiteral("absent.hex"))
                                        : writeText(text, QStringLiteral("bad.hex"));
    Cli cli;
    cli.launch({QStringLiteral("upload"), path});
    QCOMPARE(cli.finish(), 65);
    QCOMPARE(cli.outLines(), QStringList{QStringLiteral("Opening filestream: ") + path});
    QCOMPARE(cli.errLines().size(), 1);
    QVERIFY2(cli.errLines().first().contains(error), qPrintable(cli.errLines().first()));
    QVERIFY(vdev->events(Event::Type::Opened).isEmpty());
}

void TestCli::waitUploadsToDevicePluggedLater()
{
    vdev->addDevice();
    // Lets a second claim through instead of refusing it, so an overlap would show.
    vdev->setSharedInterface(true);
    vdev->unplug();
    const QByteArray image = rampImage(3000, 1);
    const QString path = writeHex(image);

    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--wait=20"), path});
    QVERIFY(cli.waitForOut(QStringLiteral("Waiting for a device")));
    QTest::qWait(1500); // a probe or two find nothing
    QVERIFY(cli.state() == QProcess::Running);
    vdev->plug();
    QCOMPARE(cli.finish(), 0);

    const QStringList lines = cli.outLines();
    QCOMPARE(lines.indexOf(kFound), 4);
    compareUploadOutput(lines.mid(0, 3) + lines.mid(5), path, image.size());
    QCOMPARE(receivedData(*vdev), expectedReports(image));
    // The probe had released the device before the upload claimed it. (Opens are no measure
    // here: the device sees a close a little after the host made it.)
    QVERIFY(!vdev->claimsOverlapped());
}

void TestCli::waitGivesUp()
{
    const QString path = writeHex(rampImage(10));
    QElapsedTimer clock;
    clock.start();
    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--wait=1"), path});
    QCOMPARE(cli.finish(), 69);
    QVERIFY2(clock.elapsed() >= 1000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(cli.errLines(),
             QStringList{QStringLiteral("ERROR: No device became ready within 1 s")});
}

void TestCli::interruptWhileWaiting()
{
    const QString path = writeHex(rampImage(10));
    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--wait"), path});
    QVERIFY(cli.waitForOut(QStringLiteral("Waiting for a device")));
    QTest::qWait(1200);
    QVERIFY(cli.state() == QProcess::Running); // a bare --wait waits on
    cli.interrupt();
    QCOMPARE(cli.finish(5000), 130);
    QCOMPARE(cli.errLines(), QStringList{QStringLiteral("Interrupted while waiting for a device")});
}

void TestCli::interruptStopsUploadBetweenTransfers()
{
    vdev->addDevice();
    vdev->setLatency(20);
    const QByteArray image = rampImage(65535);
    Cli cli;
    cli.launch({QStringLiteral("upload"), writeHex(image)});
    QVERIFY(vdev->waitForReports(3, 10000));
    cli.interrupt();
    QCOMPARE(cli.finish(5000), 130);

    const QStringList errors = cli.errLines();
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors.at(0).startsWith(QStringLiteral("ERROR: Upload interrupted before block [")),
             qPrintable(errors.at(0)));
    QCOMPARE(errors.at(1), QStringLiteral("Upload interrupted, the application was not started"));
    const auto reports = receivedData(*vdev);
    QVERIFY(reports.size() < 256);
    QCOMPARE(reports, expectedReports(image).mid(0, reports.size())); // no start report
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(), 1);
}

void TestCli::allDevices_data()
{
    QTest::addColumn<int>("failingBlock"); // of the second device; -1: none
    QTest::addColumn<int>("status");
    QTest::newRow("both accept") << -1 << 0;
    QTest::newRow("second stalls at block 2") << 2 << 74;
}

void TestCli::allDevices()
{
    QFETCH(int, failingBlock);
    QFETCH(int, status);
    const int first = vdev->addDevice(1, 2);
    const int second = vdev->addDevice(2, 5);
    vdev->setLatency(5, first);
    vdev->setLatency(5, second);
    if (failingBlock >= 0)
        vdev->setFault(failingBlock, Fault::Stall, second);
    const QByteArray image = rampImage(20000, 6);
    const QString path = writeHex(image);

    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--all"), path});
    QCOMPARE(cli.finish(), status);

    const QString a = QStringLiteral("[001/002] ");
    const QString b = QStringLiteral("[002/005] ");
    const QStringList out = cli.outLines();
    compareUploadOutput(out.mid(0, 3) +
                            out.filter(QRegExp(QLatin1Char('^') + QRegExp::escape(a))).mid(0, 2),
                        path, image.size(), a);
    const QString complete = QStringLiteral("Upload complete");

    QVector<QByteArray> fromFirst, fromSecond;
    QVector<qint64> firstTimes, secondTimes;
    for (const Event &e : vdev->reports()) {
        (e.device == first ? fromFirst : fromSecond) << e.data;
        if (e.result == 0)
            (e.device == first ? firstTimes : secondTimes) << e.usec;
    }
    QCOMPARE(fromFirst, expectedReports(image));
    if (failingBlock < 0) {
        compareUploadOutput(
            out.mid(0, 3) + out.filter(QRegExp(QLatin1Char('^') + QRegExp::escape(b))).mid(0, 2),
            path, image.size(), b);
        QCOMPARE(out.mid(out.size() - 2), (QStringList{a + complete, b + complete}));
        QCOMPARE(fromSecond, expectedReports(image));
        QCOMPARE(cli.errLines(), QStringList());
        // In parallel: each device received reports while the other was still receiving.
        QVERIFY(secondTimes.first() < firstTimes.last());
        QVERIFY(firstTimes.first() < secondTimes.last());
    } else {
        QCOMPARE(fromSecond, expectedReports(image).mid(0, failingBlock + 1));
        QCOMPARE(
            cli.errLines(),
            (QStringList{b + QStringLiteral("ERROR[LIBUSB_ERROR_PIPE]: Could not write block "
                                            "[%1]")
                                 .arg(failingBlock),
                         b + QStringLiteral("Upload failed, the application was not started")}));
        QCOMPARE(out.constLast(), a + complete);
        QVERIFY(out.filter(b).filter(kStarting).isEmpty());
    }
    QCOMPARE(vdev->maxConcurrentOpens(), 1); // per device
}

void TestCli::probe_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("ready") << "ready" << 0 << kFound;
    QTest::newRow("none attached") << "none" << 1 << "No USB Device ready";
    QTest::newRow("interface held elsewhere") << "busy" << 1 << "No USB Device ready";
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
    QVERIFY(vdev->reports().isEmpty());
}

void TestCli::probeWatchReportsArrivalAndDeparture()
{
    vdev->addDevice();
    vdev->unplug();
    Cli cli;
    cli.launch({QStringLiteral("probe"), QStringLiteral("--watch")});
    QTest::qWait(1200);
    QVERIFY(cli.outLines().isEmpty()); // absent from the start is no departure
    vdev->plug();
    QVERIFY(cli.waitForOut(kFound, 5000));
    QTest::qWait(1200); // still there at the next probe: nothing new
    vdev->unplug();
    QVERIFY(cli.waitForOut(kGone, 5000));
    cli.interrupt();
    QCOMPARE(cli.finish(5000), 0);
    QCOMPARE(cli.outLines(), (QStringList{kFound, kGone}));
    QCOMPARE(vdev->maxConcurrentOpens(), 1);
}

void TestCli::info_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("ranges");
    QTest::newRow("two regions, higher first")
        << "two_regions"
        << QStringList{QStringLiteral("Data at 0x0040-0x004F (16 bytes)"),
                       QStringLiteral("Data at 0x0100-0x0117 (24 bytes)")};
    QTest::newRow("segment address records")
        << "segment"
        << QStringList{QStringLiteral("Data at 0x0208-0x020F (8 bytes)"),
                       QStringLiteral("Data at 0x1000-0x1013 (20 bytes)")};
    QTest::newRow("toolchain output with a gap")
        << "avr_boot_gap"
        << QStringList{QStringLiteral("Data at 0x0000-0x00CF (208 bytes)"),
                       QStringLiteral("Data at 0x7000-0x7005 (6 bytes)")};
}

void TestCli::info()
{
    QFETCH(QString, name);
    QFETCH(QStringList, ranges);
    const QString data = QString::fromLocal8Bit(qgetenv("VANTREL_TEST_DATA"));
    const QString path = data + QLatin1Char('/') + name + QStringLiteral(".hex");
    QFile bin(data + QLatin1Char('/') + name + QStringLiteral(".bin"));
    QVERIFY(bin.open(QIODevice::ReadOnly));
    const QByteArray image = bin.readAll(); // made by an independent converter

    Cli cli;
    cli.launch({QStringLiteral("info"), path});
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(
        cli.outLines(),
        loadLines(path, image.size()) + ranges +
            QStringList{QStringLiteral("SHA-256: ") +
                        QString::fromLatin1(
                            QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex())});
    QCOMPARE(cli.errLines(), QStringList());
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
    QCOMPARE(cli.errLines(), QStringList{QStringLiteral("ERROR: %1: %2").arg(path, reason)});
}

void TestCli::outputWithoutTerminalIsPlain()
{
    vdev->addDevice(1, 2);
    const int second = vdev->addDevice(1, 3);
    vdev->setFault(5, Fault::Timeout, second);
    Cli cli;
    cli.launch({QStringLiteral("upload"), QStringLiteral("--all"), writeHex(rampImage(30000))});
    QCOMPARE(cli.finish(), 74);
    QVERIFY(vdev->reports().size() > 100); // progress went on for a while
    QVERIFY(cli.out.contains("Uploaded 30000 bytes"));
    QVERIFY(cli.err.contains("LIBUSB_ERROR_TIMEOUT"));
    QVERIFY2(isPlainText(cli.out), cli.out.constData());
    QVERIFY2(isPlainText(cli.err), cli.err.constData());
}

void TestCli::terminalRedrawsProgressInPlace()
{
    vdev->addDevice();
    vdev->setLatency(2);
    const QByteArray image = rampImage(20000, 2);
    const QString path = writeHex(image);
    Cli cli;
    if (!cli.openTerminal())
        QSKIP("no pseudo-terminal available");
    cli.launch({QStringLiteral("upload"), path});
    QCOMPARE(cli.finish(), 0);

    QVERIFY2(cli.out.contains("\r\x1b[K[###"), cli.out.constData()); // drawn, then redrawn
    QVERIFY(cli.out.contains("100%  20000/20000 bytes"));
    QByteArray pending;
    const QStringList screen = screenLines(cli.out, &pending);
    compareUploadOutput(screen, path, image.size());  // every line whole, none left behind
    QVERIFY2(pending.isEmpty(), pending.constData()); // the progress line is gone at the end
    QCOMPARE(receivedData(*vdev), expectedReports(image));
}

void TestCli::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command")
        << QStringList{QStringLiteral("flash"), QStringLiteral("a.hex")};
    QTest::newRow("upload without file") << QStringList{QStringLiteral("upload")};
    QTest::newRow("info with two files")
        << QStringList{QStringLiteral("info"), QStringLiteral("a.hex"), QStringLiteral("b.hex")};
    QTest::newRow("watch on upload") << QStringList{
        QStringLiteral("upload"), QStringLiteral("--watch"), QStringLiteral("a.hex")};
    QTest::newRow("wait on probe")
        << QStringList{QStringLiteral("probe"), QStringLiteral("--wait")};
    QTest::newRow("wait for no time") << QStringList{
        QStringLiteral("upload"), QStringLiteral("--wait=0"), QStringLiteral("a.hex")};
    QTest::newRow("unknown option")
        << QStringList{QStringLiteral("probe"), QStringLiteral("--fast")};
}

void TestCli::badUsage()
{
    QFETCH(QStringList, args);
    vdev->addDevice();
    Cli cli;
    cli.launch(args);
    QCOMPARE(cli.finish(), 64);
    QCOMPARE(cli.outLines(), QStringList());
    QCOMPARE(cli.errLines().constLast(), QStringLiteral("Try 'vantrel-cli --help'."));
    QVERIFY(vdev->events(Event::Type::Opened).isEmpty());
}

void TestCli::versionIsTheWindows()
{
    Cli cli;
    cli.launch({QStringLiteral("--version")});
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(cli.outLines(), QStringList{QStringLiteral("Morwick Vantrel version 1.0.0")});
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
