// SPDX-License-Identifier: MIT
// vantrel-cli auto, the flashing bench, and --device, run as a program against the virtual
// bootloader.
#include "cliprocess.h"
#include "device/deviceoptions.h"
#include "devicerecord.h"
#include "hexfiles.h"
#include "virtualbootloader.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

using Event = VirtualBootloader::Event;

class TestCliAuto : public QObject
{
    Q_OBJECT

private slots:
    void init() { vdev = std::make_unique<VirtualBootloader>(); }
    void cleanup() { vdev.reset(); }

    void countEndsAfterSuccessfulUploads();
    void boardsArrivingTogetherAreFlashedInParallel();
    void signalStopsWithoutStartingTheApplication_data();
    void signalStopsWithoutStartingTheApplication();
    void fileBrokenLaterWaitsForAGoodOne();
    void formatHoldsForTheRebuiltFile();
    void badFileAtStart_data();
    void badFileAtStart();
    void quietPrintsResultLinesOnly();
    void jsonEvents();
    void deviceSelectsOneBoard_data();
    void deviceSelectsOneBoard();
    void jsonProgressAndDeparturesAreExact();
    void lostOutputEndsTheBench_data();
    void lostOutputEndsTheBench();
    void portKeepsABoardAcrossResets_data();
    void portKeepsABoardAcrossResets();
    void noBoardNamesTheOneAskedFor_data();
    void noBoardNamesTheOneAskedFor();
    void progressLineOnATerminal();
    void boardsThatLeaveAreNotWarnedAbout_data();
    void boardsThatLeaveAreNotWarnedAbout();
    void boardThatStaysIsToldOnceAfterTheGrace();
    void rebuildDuringUploadGoesToTheNextArrival();
    void quietBenchStopsWhenItsReaderHasGone();
    void signalEndsTheBenchWhenItsReaderStopped();
    void closedStandardOutputIsToldAsSuch_data();
    void closedStandardOutputIsToldAsSuch();

private:
    QString writeText(const QByteArray &text, const QString &name = QStringLiteral("fw.hex"))
    {
        const QString p = dir.filePath(name);
        QFile file(p);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text) != text.size())
            qFatal("cannot write %s", qPrintable(p));
        return p;
    }
    // The data stages one device received.
    QVector<QByteArray> received(int device) const
    {
        QVector<QByteArray> data;
        for (const Event &e : vdev->reports())
            if (e.device == device)
                data << e.data;
        return data;
    }

    QTemporaryDir dir;
    std::unique_ptr<VirtualBootloader> vdev;
};

void TestCliAuto::countEndsAfterSuccessfulUploads()
{
    const QByteArray image = rampImage(3000);
    const QString file = writeText(hexText(image));
    vdev->addDevice();
    vdev->setLeaveAfterStartReport(true);
    Cli cli;
    cli.launch({QStringLiteral("auto"), file, QStringLiteral("--count"), QStringLiteral("2")});
    // The board there at the start is flashed and starts its application; it comes back in its
    // bootloader (the next board on the bench) and is flashed again.
    QVERIFY(cli.waitForOut(QStringLiteral("(uploaded 1, failed 0)")));
    QVERIFY(vdev->waitFor([&] { return !vdev->isPlugged(); }, 5000));
    vdev->plug();
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(received(0), expectedReports(image) + expectedReports(image));
    const QRegularExpression result(QStringLiteral(
        "^\\[001/002, port 1-2\\] uploaded 3000 bytes in \\d+\\.\\d\\d s \\(uploaded 2, "
        "failed 0\\)$"));
    QVERIFY2(!cli.outLines().filter(result).isEmpty(), qPrintable(cli.outLines().join('\n')));
    QCOMPARE(cli.outLines().constLast(), QStringLiteral("Uploaded 2, failed 0"));
    QVERIFY(cli.errLines().isEmpty());
}

void TestCliAuto::boardsArrivingTogetherAreFlashedInParallel()
{
    // Long enough (79 transfers of 4 ms) that a slow machine still starts the second board
    // while the first is being sent, if they go in parallel at all.
    const QByteArray image = rampImage(20000);
    const QString file = writeText(hexText(image));
    Cli cli;
    cli.launch({QStringLiteral("auto"), file, QStringLiteral("--count=2")});
    QVERIFY(cli.waitForOut(QStringLiteral("Waiting for a board")));
    for (int devnum : {2, 3}) {
        const int device = vdev->addDevice(1, devnum);
        vdev->setLatency(4, device);
    }
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(received(0), expectedReports(image));
    QCOMPARE(received(1), expectedReports(image));
    // Each board one operation at a time, the two at the same time.
    QVERIFY(!vdev->claimsOverlapped());
    qint64 firstEnd[2] = {0, 0};
    qint64 firstStart[2] = {-1, -1};
    for (const Event &e : vdev->reports()) {
        if (firstStart[e.device] < 0)
            firstStart[e.device] = e.usec;
        firstEnd[e.device] = e.doneUsec;
    }
    QVERIFY(firstStart[1] < firstEnd[0] && firstStart[0] < firstEnd[1]);
    QCOMPARE(cli.outLines().filter(QStringLiteral("] uploaded 20000 bytes")).size(), 2);
}

void TestCliAuto::signalStopsWithoutStartingTheApplication_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestCliAuto::signalStopsWithoutStartingTheApplication()
{
    QFETCH(int, signal);
    const QString file = writeText(hexText(rampImage(65535)));
    vdev->addDevice();
    vdev->setLatency(20);
    Cli cli;
    cli.launch({QStringLiteral("auto"), file});
    QVERIFY(vdev->waitForReports(3, 10000));
    cli.sendSignal(signal);
    QCOMPARE(cli.finish(), -1);
    QCOMPARE(cli.diedBy(), signal);
    const QVector<Event> reports = vdev->reports();
    QVERIFY(reports.size() < 257);
    QCOMPARE(quint8(reports.constLast().data.at(1)), quint8(0)); // no start report
    QCOMPARE(cli.outLines().constLast(), QStringLiteral("Uploaded 0, failed 1"));
    QVERIFY2(cli.errLines().contains(QStringLiteral("vantrel-cli: stopped (%1)")
                                         .arg(signal == SIGINT    ? QStringLiteral("SIGINT")
                                              : signal == SIGTERM ? QStringLiteral("SIGTERM")
                                                                  : QStringLiteral("SIGHUP"))),
             qPrintable(cli.errLines().join('\n')));
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(),
             vdev->events(Event::Type::ClaimInterface).size());
}

void TestCliAuto::fileBrokenLaterWaitsForAGoodOne()
{
    const QString file = writeText(hexText(rampImage(1000, 1)));
    vdev->addDevice(); // stays in its bootloader after each upload
    Cli cli;
    cli.launch({QStringLiteral("auto"), file, QStringLiteral("--count=2")});
    QVERIFY(cli.waitForOut(QStringLiteral("(uploaded 1, failed 0)")));

    // Mid-build and left so: said once it stays broken, and nothing is sent.
    writeText(":10000000");
    QVERIFY(QTest::qWaitFor(
        [&] {
            cli.read();
            return cli.errLines().size() == 1;
        },
        10000));
    QVERIFY2(cli.errLines().constFirst().startsWith(QStringLiteral("vantrel-cli: ") + file +
                                                    QStringLiteral(": line 1: ")),
             qPrintable(cli.errLines().constFirst()));
    QVERIFY(cli.errLines().constFirst().endsWith(QStringLiteral("(waiting for a good file)")));

    // The build finishes: the waiting board is sent it.
    const QByteArray second = rampImage(1200, 2);
    writeText(hexText(second));
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(received(0).mid(5), expectedReports(second));
    QCOMPARE(cli.outLines().filter(QStringLiteral("Auto flashing... (file changed)")).size(), 1);
}

void TestCliAuto::formatHoldsForTheRebuiltFile()
{
    // Without --format neither the first read nor the follower's later ones would take it.
    const QByteArray first = rampImage(900, 1);
    const QByteArray rebuilt = rampImage(600, 2);
    const QString file = writeText(first, QStringLiteral("fw.img"));
    vdev->addDevice(); // stays in its bootloader: it waits for a rebuilt file
    Cli cli;
    cli.launch({QStringLiteral("auto"), file, QStringLiteral("--format=bin"),
                QStringLiteral("--count=2")});
    QVERIFY(cli.waitForOut(QStringLiteral("(uploaded 1, failed 0)")));
    writeText(rebuilt, QStringLiteral("fw.img"));
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(received(0), expectedReports(first) + expectedReports(rebuilt));
    QVERIFY(cli.errLines().isEmpty());
}

void TestCliAuto::badFileAtStart_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("format"); // of the JSON file event
    QTest::newRow("missing") << QByteArray() << 66 << "none";
    QTest::newRow("malformed") << QByteArray(":10000000\n") << 65 << "hex";
}

void TestCliAuto::badFileAtStart()
{
    QFETCH(QByteArray, text);
    QFETCH(int, status);
    QFETCH(QString, format);
    vdev->addDevice();
    const QString file =
        text.isEmpty() ? dir.filePath(QStringLiteral("none.hex")) : writeText(text);
    Cli cli;
    cli.launch({QStringLiteral("--json"), QStringLiteral("auto"), file});
    QCOMPARE(cli.finish(), status);
    QVERIFY(vdev->events(Event::Type::Opened).isEmpty());
    const QJsonObject event = QJsonDocument::fromJson(cli.outLines().value(0).toUtf8()).object();
    QCOMPARE(event.value(QStringLiteral("event")).toString(), QStringLiteral("file"));
    QCOMPARE(event.value(QStringLiteral("format")).toString(), format);
}

void TestCliAuto::quietPrintsResultLinesOnly()
{
    const QString file = writeText(hexText(rampImage(500)));
    vdev->addDevice();
    Cli cli;
    cli.launch({QStringLiteral("-q"), QStringLiteral("auto"), file, QStringLiteral("--count=1")});
    QCOMPARE(cli.finish(), 0);
    const QStringList lines = cli.outLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("[001/002, port 1-2] uploaded 500 bytes in ")));
    QCOMPARE(lines.at(1), QStringLiteral("Uploaded 1, failed 0"));
}

void TestCliAuto::jsonEvents()
{
    const QByteArray image = rampImage(700);
    const QString file = writeText(hexText(image));
    vdev->addDevice();
    Cli cli;
    cli.launch({QStringLiteral("--json"), QStringLiteral("auto"), file, QStringLiteral("--count"),
                QStringLiteral("1")});
    QCOMPARE(cli.finish(), 0);
    QStringList names;
    QJsonObject started, upload, lastProgress;
    for (const QString &line : cli.outLines()) {
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(line));
        const QString name = o.value(QStringLiteral("event")).toString();
        if (name == QLatin1String("upload-started"))
            started = o;
        if (name == QLatin1String("upload"))
            upload = o;
        if (name == QLatin1String("progress"))
            lastProgress = o;
        if (names.isEmpty() || names.constLast() != name)
            names << name;
    }
    QCOMPARE(names, (QStringList{"file", "armed", "presence", "upload-started", "progress",
                                 "upload", "tally", "exit"}));
    QCOMPARE(started.value(QStringLiteral("device")).toString(), QStringLiteral("001/002"));
    QCOMPARE(started.value(QStringLiteral("trigger")).toString(), QStringLiteral("arrival"));
    QCOMPARE(started.value(QStringLiteral("bytes")).toInt(), 700);
    QCOMPARE(upload.value(QStringLiteral("result")).toString(), QStringLiteral("completed"));
    QCOMPARE(upload.value(QStringLiteral("uploaded")).toInt(), 1);
    QCOMPARE(lastProgress.value(QStringLiteral("bytes")).toInt(), 700);
}

void TestCliAuto::deviceSelectsOneBoard_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("upload") << QStringList{"upload", "--device", "001/003"};
    QTest::newRow("upload --wait") << QStringList{"upload", "--wait=10", "--device=1/3"};
    QTest::newRow("auto") << QStringList{"auto", "--device", "001/003", "--count", "1"};
}

void TestCliAuto::deviceSelectsOneBoard()
{
    QFETCH(QStringList, args);
    const QByteArray image = rampImage(900);
    args.insert(1, writeText(hexText(image)));
    vdev->addDevice(1, 2);
    vdev->addDevice(1, 3);
    Cli cli;
    cli.launch(args);
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(received(1), expectedReports(image));
    QVERIFY(received(0).isEmpty());
    // Never opened, so it could serve another program meanwhile.
    for (const Event &e : vdev->events(Event::Type::Opened))
        QCOMPARE(e.device, 1);
}

namespace {
QVector<QJsonObject> jsonLines(const QStringList &lines)
{
    QVector<QJsonObject> objects;
    for (const QString &line : lines)
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line.toUtf8()).object();
    return objects;
}
} // namespace

void TestCliAuto::jsonProgressAndDeparturesAreExact()
{
    // A board that resets after each start report and comes back in its bootloader at a new
    // address, as a bench's board does: three arrivals, each one upload, each one departure.
    const QByteArray image = rampImage(1500);
    const QString file = writeText(hexText(image));
    vdev->addDevice(1, 2, {1});
    vdev->setReenumerateAfterStartReport(true);
    Cli cli;
    cli.launch({QStringLiteral("--json"), QStringLiteral("auto"), file, QStringLiteral("--count"),
                QStringLiteral("3")});
    QCOMPARE(cli.finish(), 0);
    const QVector<QJsonObject> events = jsonLines(cli.outLines());
    int uploads = 0, departures = 0, arrivals = 0;
    // By board: the next board's upload may begin before the end of the last one is told.
    QMap<QString, QPair<int, int>> last; // bytes and percent of the last progress
    for (const QJsonObject &o : events) {
        const QString board = o.value(QStringLiteral("device")).toString();
        const QString name = o.value(QStringLiteral("event")).toString();
        if (name == QLatin1String("progress")) {
            // Each event's bytes, total and percent agree: the image's size, whole blocks.
            const int bytes = o.value(QStringLiteral("bytes")).toInt();
            const int percent = o.value(QStringLiteral("percent")).toInt();
            QCOMPARE(o.value(QStringLiteral("total")).toInt(), image.size());
            QCOMPARE(percent, bytes * 100 / image.size());
            QVERIFY(bytes % 256 == 0 || bytes == image.size());
            QCOMPARE(o.value(QStringLiteral("port")).toString(), QStringLiteral("1-1"));
            last[board] = {bytes, percent};
        } else if (name == QLatin1String("upload")) {
            ++uploads;
            QCOMPARE(o.value(QStringLiteral("result")).toString(), QStringLiteral("completed"));
            // The last progress of every upload says it is all there.
            QCOMPARE(last.take(board), qMakePair(int(image.size()), 100));
        } else if (name == QLatin1String("presence")) {
            const QString state = o.value(QStringLiteral("state")).toString();
            // A departure names the board that left, as its arrival did.
            QVERIFY2(o.contains(QStringLiteral("device")) &&
                         o.value(QStringLiteral("port")).toString() == QLatin1String("1-1"),
                     qPrintable(QJsonDocument(o).toJson(QJsonDocument::Compact)));
            const bool left = state == QLatin1String("absent");
            left ? ++departures : ++arrivals;
            QCOMPARE(arrivals - departures, left ? 0 : 1); // arrival, departure, arrival, ...
        }
    }
    QCOMPARE(uploads, 3);
    // The first two boards left before the third was flashed; the third may leave, and come
    // back, before the program has taken in the end of its upload.
    QVERIFY2(arrivals == 3 || arrivals == 4, qPrintable(QString::number(arrivals)));
    QVERIFY(departures >= 2);
    QCOMPARE(vdev->reports().size(), 3 * (6 + 1));
}

void TestCliAuto::lostOutputEndsTheBench_data()
{
    QTest::addColumn<QString>("output"); // "closed": the reader leaves mid-upload; "full"
    QTest::newRow("reader leaves during an upload") << "closed";
    QTest::newRow("full disk") << "full";
}

void TestCliAuto::lostOutputEndsTheBench()
{
    QFETCH(QString, output);
    // Each time it is flashed the board resets and comes back: a bench that kept going would
    // flash it again and again, unseen.
    const QByteArray image = rampImage(5000);
    const QString file = writeText(hexText(image));
    vdev->addDevice();
    vdev->setReenumerateAfterStartReport(true);
    vdev->setLatency(20);
    Cli cli;
    if (output == QLatin1String("full"))
        cli.setStandardOutputFile(QStringLiteral("/dev/full"));
    else
        QVERIFY(cli.openOutputPipe());
    cli.launch({QStringLiteral("--json"), QStringLiteral("auto"), file});
    if (output == QLatin1String("full")) {
        QCOMPARE(cli.finish(), 74);
        QCOMPARE(cli.errLines(), QStringList{QStringLiteral("vantrel-cli: cannot write to "
                                                            "standard output: No space left on "
                                                            "device")});
        // Nothing was seen, so nothing was sent.
        QVERIFY(vdev->reports().isEmpty());
        return;
    }
    QVERIFY(vdev->waitForReports(2, 10000));
    cli.closeReader();
    QCOMPARE(cli.finish(), -1);
    QCOMPARE(cli.diedBy(), SIGPIPE);
    QCOMPARE(cli.errLines(), QStringList());
    // The upload under way ran to its end, start report and all, and no other followed.
    QCOMPARE(receivedData(*vdev), expectedReports(image));
}

void TestCliAuto::portKeepsABoardAcrossResets_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("flashed"); // uploads to the board on port 1-1.2
    QTest::newRow("auto follows the port through resets")
        << QStringList{"auto", "--port", "1-1.2", "--count", "3"} << 3;
    QTest::newRow("upload to the port") << QStringList{"upload", "--port=1-1.2"} << 1;
    QTest::newRow("upload --wait to the port")
        << QStringList{"upload", "--wait=10", "--port", "1-1.2"} << 1;
}

void TestCliAuto::portKeepsABoardAcrossResets()
{
    QFETCH(QStringList, args);
    QFETCH(int, flashed);
    const QByteArray image = rampImage(600);
    args.insert(1, writeText(hexText(image)));
    // Two boards behind one hub; the one asked for resets after each start report.
    vdev->addDevice(1, 2, {1, 1});
    const int wanted = vdev->addDevice(1, 3, {1, 2});
    vdev->setReenumerateAfterStartReport(true, wanted);
    Cli cli;
    cli.launch(args);
    QCOMPARE(cli.finish(), 0);
    QVector<QByteArray> expected;
    for (int i = 0; i < flashed; ++i)
        expected += expectedReports(image);
    QCOMPARE(received(wanted), expected);
    QVERIFY(received(0).isEmpty());
    for (const Event &e : vdev->events(Event::Type::Opened))
        QCOMPARE(e.device, wanted);
    if (args.first() == QLatin1String("auto"))
        QVERIFY2(
            !cli.outLines().filter(QStringLiteral(", port 1-1.2] uploaded 600 bytes")).isEmpty(),
            qPrintable(cli.outLines().join(QLatin1Char('\n'))));
}

void TestCliAuto::noBoardNamesTheOneAskedFor_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("line");
    const QString other = QStringLiteral("another 03EB:2067 device is attached (001/002 on port "
                                         "1-2); check the board's ");
    QTest::newRow("probe --device")
        << QStringList{"probe", "--device", "001/009"}
        << "No board at 001/009: " + other + "address with lsusb, or leave the option out";
    QTest::newRow("probe --port") << QStringList{"probe", "--port=1-5"}
                                  << "No board at port 1-5: " + other +
                                         "port, or leave the option out";
    QTest::newRow("upload --device")
        << QStringList{"upload", "FILE", "--device", "001/009"}
        << "No board at 001/009: " + other + "address with lsusb, or leave the option out";
    QTest::newRow("upload --port")
        << QStringList{"upload", "FILE", "--port=1-5"}
        << "No board at port 1-5: " + other + "port, or leave the option out";
}

void TestCliAuto::noBoardNamesTheOneAskedFor()
{
    QFETCH(QStringList, args);
    QFETCH(QString, line);
    const bool upload = args.first() == QLatin1String("upload");
    if (upload)
        args.replace(1, writeText(hexText(rampImage(300))));
    vdev->addDevice();
    Cli cli;
    cli.launch(args);
    QCOMPARE(cli.finish(), upload ? 69 : 1);
    if (upload)
        QVERIFY2(cli.errLines().contains(line), qPrintable(cli.errLines().join(QLatin1Char('\n'))));
    else
        QCOMPARE(cli.outLines(), QStringList{line});
    QVERIFY(vdev->events(Event::Type::Opened).isEmpty());
}

void TestCliAuto::progressLineOnATerminal()
{
    const QByteArray image = rampImage(20000);
    const QString file = writeText(hexText(image));
    vdev->addDevice();
    vdev->setLatency(2);
    Cli cli;
    if (!cli.openTerminal())
        QSKIP("no pseudo-terminal available");
    cli.setTerm(QStringLiteral("xterm"));
    cli.launch({QStringLiteral("auto"), file, QStringLiteral("--count=1")});
    QCOMPARE(cli.finish(), 0);
    // Drawn and redrawn in place as upload draws it, up to the whole image...
    QVERIFY2(cli.out.contains("\r\x1b[K[###"), cli.out.constData());
    QVERIFY2(cli.out.contains("100%  20000/20000 bytes"), cli.out.constData());
    // ...and gone before the board's result line, which stands whole on its own line.
    const QByteArray text = QByteArray(cli.out).replace("\r\n", "\n");
    const QList<QByteArray> lines = text.split('\n');
    const auto result = std::find_if(lines.begin(), lines.end(), [](const QByteArray &line) {
        return line.contains("] uploaded 20000 bytes");
    });
    QVERIFY(result != lines.end());
    QVERIFY2(result->startsWith("\r\x1b[K[001/002") || result->startsWith("[001/002"),
             result->constData());
    QCOMPARE(lines.constLast(), QByteArray()); // nothing left drawn at the end
}

void TestCliAuto::boardsThatLeaveAreNotWarnedAbout_data()
{
    QTest::addColumn<int>("resetMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("100 ms, as most boards") << int(VirtualBootloader::kDefaultResetDelayMs);
    QTest::newRow("500 ms, a slow board") << 500;
}

void TestCliAuto::boardsThatLeaveAreNotWarnedAbout()
{
    // A bench's board: each time it is flashed it starts its application and, a while after the
    // start report, is back in its bootloader at a new address, the next board.
    QFETCH(int, resetMs);
    const QByteArray image = rampImage(3000);
    const QString file = writeText(hexText(image));
    vdev->addDevice();
    vdev->setReenumerateAfterStartReport(true);
    vdev->setResetDelay(resetMs);
    // Each upload takes longer than the one-second presence check, which falls due meanwhile.
    vdev->setLatency(100);
    Cli cli;
    cli.launch({QStringLiteral("auto"), file, QStringLiteral("--count=4")});
    QCOMPARE(cli.finish(), 0);
    QVERIFY2(cli.outLines().filter(QStringLiteral("still in its bootloader")).isEmpty(),
             qPrintable(cli.outLines().join(QLatin1Char('\n'))));
    QVERIFY2(cli.errLines().isEmpty(), qPrintable(cli.errLines().join(QLatin1Char('\n'))));
    QCOMPARE(cli.outLines().constLast(), QStringLiteral("Uploaded 4, failed 0"));
    QCOMPARE(received(0), expectedReports(image) + expectedReports(image) + expectedReports(image) +
                              expectedReports(image));
}

void TestCliAuto::boardThatStaysIsToldOnceAfterTheGrace()
{
    const QByteArray image = rampImage(1000);
    const QString file = writeText(hexText(image));
    vdev->addDevice(); // its application never starts
    Cli cli;
    cli.launch({QStringLiteral("auto"), file});
    const QString stays = QStringLiteral("still in its bootloader");
    QVERIFY(cli.waitForOut(stays, kLeavingGraceMs + 10000));
    // Left alone while it could still be leaving: no probe opened it in the grace time.
    const qint64 started = vdev->reports().constLast().doneUsec;
    const QVector<Event> opens = vdev->events(Event::Type::Opened);
    const auto firstAfter =
        std::find_if(opens.begin(), opens.end(), [&](const Event &e) { return e.usec > started; });
    QVERIFY(firstAfter != opens.end());
    QVERIFY2(firstAfter->usec - started >= kLeavingGraceMs * 1000,
             qPrintable(QString::number(firstAfter->usec - started)));
    // Probed on, it is told no more, and sent nothing more.
    const int probes = opens.size();
    QVERIFY(vdev->waitFor([&] { return vdev->events(Event::Type::Opened).size() >= probes + 2; },
                          10000));
    cli.read();
    QCOMPARE(cli.outLines().filter(stays).size(), 1);
    QCOMPARE(received(0), expectedReports(image));
    cli.interrupt();
    QCOMPARE(cli.finish(), -1);
}

void TestCliAuto::rebuildDuringUploadGoesToTheNextArrival()
{
    const QByteArray first = rampImage(20000, 1);
    const QByteArray second = rampImage(3000, 2);
    const QString file = writeText(hexText(first));
    vdev->addDevice();
    vdev->setLeaveAfterStartReport(true); // after the usual reset delay
    // Longer than the one-second presence check, which falls due meanwhile.
    vdev->setLatency(15);
    Cli cli;
    cli.launch({QStringLiteral("auto"), file, QStringLiteral("--count=2")});
    QVERIFY(vdev->waitForReports(2, 10000));
    writeText(hexText(second));
    QVERIFY(cli.waitForOut(QStringLiteral("changed: 3000 bytes")));
    QVERIFY(vdev->waitFor([&] { return !vdev->isPlugged(); }, 20000));
    // The board that took the start report was sent nothing more on its way out.
    QCOMPARE(received(0), expectedReports(first));
    vdev->plug();
    QCOMPARE(cli.finish(), 0);
    QCOMPARE(received(0), expectedReports(first) + expectedReports(second));
    QVERIFY2(cli.errLines().isEmpty(), qPrintable(cli.errLines().join(QLatin1Char('\n'))));
    QCOMPARE(cli.outLines().filter(QStringLiteral("Auto flashing... (board arrived)")).size(), 2);
    QCOMPARE(cli.outLines().constLast(), QStringLiteral("Uploaded 2, failed 0"));
}

void TestCliAuto::quietBenchStopsWhenItsReaderHasGone()
{
    // `vantrel-cli -q auto FILE | head -1`: quiet, nothing is written when the next board
    // arrives; it must not be flashed for a reader that has gone.
    const QByteArray image = rampImage(1000);
    const QString file = writeText(hexText(image));
    vdev->addDevice();
    vdev->setLeaveAfterStartReport(true);
    Cli cli;
    QVERIFY(cli.openOutputPipe());
    cli.launch({QStringLiteral("-q"), QStringLiteral("auto"), file});
    QVERIFY(cli.waitForOut(QStringLiteral("] uploaded 1000 bytes")));
    cli.closeReader();
    QVERIFY(vdev->waitFor([&] { return !vdev->isPlugged(); }, 10000));
    vdev->plug();
    QCOMPARE(cli.finish(), -1);
    QCOMPARE(cli.diedBy(), SIGPIPE);
    QCOMPARE(received(0), expectedReports(image));
    QCOMPARE(cli.errLines(), QStringList());
}

void TestCliAuto::signalEndsTheBenchWhenItsReaderStopped()
{
    // `vantrel-cli --json auto FILE | sleep 60`: the pipe fills during the first upload. The
    // bench goes on, and a signal ends it.
    const QByteArray image = rampImage(20000);
    const QString file = writeText(hexText(image));
    vdev->addDevice();
    vdev->setReenumerateAfterStartReport(true);
    Cli cli;
    QVERIFY(cli.stallOutputPipe(4096));
    cli.launch({QStringLiteral("--json"), QStringLiteral("auto"), file});
    // Far more lines than the pipe holds: writing them held up nothing.
    const int perUpload = expectedReports(image).size();
    QVERIFY(vdev->waitForReports(2 * perUpload, 20000));
    cli.sendSignal(SIGTERM);
    QCOMPARE(cli.finish(), -1);
    QCOMPARE(cli.diedBy(), SIGTERM);
    QCOMPARE(vdev->events(Event::Type::ReleaseInterface).size(),
             vdev->events(Event::Type::ClaimInterface).size());
}

void TestCliAuto::closedStandardOutputIsToldAsSuch_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("auto") << "auto";
    QTest::newRow("info") << "info";
}

void TestCliAuto::closedStandardOutputIsToldAsSuch()
{
    // `vantrel-cli auto FILE >&-`: the failed write is told as what it is, and no board is
    // flashed unseen.
    QFETCH(QString, command);
    const QString file = writeText(hexText(rampImage(700)));
    vdev->addDevice();
    Cli cli;
    cli.closeStandardOutput();
    cli.launch({command, file});
    QCOMPARE(cli.finish(), 74);
    QCOMPARE(cli.errLines(), QStringList{QStringLiteral("vantrel-cli: cannot write to standard "
                                                        "output: Bad file descriptor")});
    QVERIFY(vdev->reports().isEmpty());
}

QTEST_GUILESS_MAIN(TestCliAuto)
#include "tst_cliauto.moc"
