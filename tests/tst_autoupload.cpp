// SPDX-License-Identifier: MIT
// Auto Upload's rule through the core, on the virtual bootloader: a ready board is sent the
// followed file's current image once per arrival, and the triggers are the board's arrival,
// arming and the file's content changing.
#include "device/autoupload.h"
#include "devicerecord.h"
#include "firmware/filepath.h"
#include "hexfiles.h"
#include "testdata.h"
#include "virtualbootloader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

using Kind = AutoEvent::Kind;

class TestAutoUpload : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void rule_data();
    void rule();
    void unusableFileIsToldOnceSettled();
    void unusableFileIsToldAtArming_data();
    void unusableFileIsToldAtArming();
    void brokenFileIsNotReplacedByTheLastGoodOne();
    void followedFileMayAppearLater();
    void followsANameThatIsNotUtf8();
    void followsElfAndRawBinary_data();
    void followsElfAndRawBinary();

private:
    void write(const QByteArray &text, const QString &name = QStringLiteral("fw.hex"));
    QVector<Kind> kinds() const;
    int count(Kind kind) const { return kinds().count(kind); }
    bool waitFor(Kind kind, int times = 1)
    {
        return QTest::qWaitFor([&] { return count(kind) >= times; }, 10000);
    }
    AutoEvent last(Kind kind) const;
    bool waitForUploads(int finished) { return waitFor(Kind::UploadFinished, finished); }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<VirtualBootloader> vdev;
    std::unique_ptr<DeviceService> device;
    std::unique_ptr<FileFollower> follower;
    std::unique_ptr<AutoUploader> uploader;
    QList<AutoEvent> events;
};

void TestAutoUpload::init()
{
    vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    path = dir.filePath(QStringLiteral("fw.hex"));
    QFile::remove(path);
    device = std::make_unique<DeviceService>();
    follower = std::make_unique<FileFollower>();
    uploader = std::make_unique<AutoUploader>(device.get(), follower.get());
    events.clear();
    connect(uploader.get(), &AutoUploader::event, this,
            [this](const AutoEvent &e) { events << e; });
}

void TestAutoUpload::cleanup()
{
    uploader.reset();
    follower.reset();
    device.reset();
    vdev.reset();
}

void TestAutoUpload::write(const QByteArray &text, const QString &name)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(file.fileName()));
}

QVector<Kind> TestAutoUpload::kinds() const
{
    QVector<Kind> all;
    for (const AutoEvent &e : events)
        all << e.kind;
    return all;
}

AutoEvent TestAutoUpload::last(Kind kind) const
{
    for (auto it = events.crbegin(); it != events.crend(); ++it)
        if (it->kind == kind)
            return *it;
    return {};
}

void TestAutoUpload::rule_data()
{
    QTest::addColumn<QString>("action");
    // What the board has received after the first upload of image A, in order.
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<int>("trigger"); // of the second upload, if any
    QTest::newRow("rebuilt while the board waits")
        << "rewrite B" << QStringList{"A", "B"} << int(AutoTrigger::FileChange);
    QTest::newRow("replaced by rename")
        << "rename B" << QStringList{"A", "B"} << int(AutoTrigger::FileChange);
    QTest::newRow("same bytes written again") << "rewrite A" << QStringList{"A"} << -1;
    QTest::newRow("touched") << "touch" << QStringList{"A"} << -1;
    QTest::newRow("board stays in its bootloader") << "probe" << QStringList{"A"} << -1;
    QTest::newRow("partial write, then complete")
        << "partial B" << QStringList{"A", "B"} << int(AutoTrigger::FileChange);
    QTest::newRow("board leaves and comes back")
        << "replug" << QStringList{"A", "A"} << int(AutoTrigger::Arrival);
}

void TestAutoUpload::rule()
{
    QFETCH(QString, action);
    QFETCH(QStringList, images);
    QFETCH(int, trigger);
    const QByteArray a = rampImage(3000, 1);
    const QByteArray b = rampImage(3000, 2);
    const QMap<QString, QByteArray> image{{QStringLiteral("A"), a}, {QStringLiteral("B"), b}};

    // The board arrives while armed and stays in its bootloader after its upload.
    vdev->unplug();
    write(hexText(a));
    device->start();
    follower->follow(path);
    uploader->arm();
    QCOMPARE(kinds(), (QVector<Kind>{Kind::Armed, Kind::Waiting}));
    vdev->plug();
    QVERIFY(waitForUploads(1));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger::Arrival);
    QVERIFY(last(Kind::UploadFinished).outcome->succeeded());
    QVERIFY(uploader->sentThisArrival());

    if (action == QLatin1String("rewrite B")) {
        write(hexText(b));
    } else if (action == QLatin1String("rename B")) {
        // As build tools do: a new file, then renamed over the old one.
        write(hexText(b), QStringLiteral("fw.hex.tmp"));
        QCOMPARE(std::rename(QFile::encodeName(path + QStringLiteral(".tmp")).constData(),
                             QFile::encodeName(path).constData()),
                 0);
    } else if (action == QLatin1String("rewrite A")) {
        write(hexText(a));
        QVERIFY(waitFor(Kind::SameImage));
    } else if (action == QLatin1String("touch")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
        file.close();
        QVERIFY(waitFor(Kind::SameImage));
    } else if (action == QLatin1String("probe")) {
        device->probeNow();
        QVERIFY(waitFor(Kind::StillInBootloader));
        device->probeNow();
        QSignalSpy probed(device.get(), &DeviceService::probed);
        QVERIFY(probed.wait());
        QCOMPARE(count(Kind::StillInBootloader), 1); // said once
    } else if (action == QLatin1String("partial B")) {
        // Caught mid-write: no end-of-file record yet. Quiet, and nothing is sent.
        const QByteArray text = hexText(b);
        write(text.left(text.size() / 2));
        QTRY_VERIFY(follower->error().has_value());
        write(text);
    } else if (action == QLatin1String("replug")) {
        vdev->unplug();
        QVERIFY(waitFor(Kind::Waiting, 2));
        vdev->plug();
    }

    if (images.size() > 1) {
        QVERIFY(waitForUploads(2));
        QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger(trigger));
        QVERIFY(last(Kind::UploadFinished).outcome->succeeded());
    }
    QCOMPARE(count(Kind::UploadStarted), images.size());
    QCOMPARE(count(Kind::FileUnusable), 0);
    QVector<QByteArray> expected;
    for (const QString &name : images)
        expected += expectedReports(image[name]);
    QCOMPARE(receivedData(*vdev), expected);
}

void TestAutoUpload::unusableFileIsToldOnceSettled()
{
    const QByteArray text = hexText(rampImage(500));
    write(text);
    device->start();
    follower->follow(path);
    uploader->arm();
    QVERIFY(waitForUploads(1));

    // A broken file that stays broken: told once, about a second after its last change.
    QByteArray broken = text;
    broken[3] = 'X';
    write(broken);
    QVERIFY(waitFor(Kind::FileUnusable));
    QVERIFY(last(Kind::FileUnusable).error->reason.startsWith(QStringLiteral("line 1: ")));
    write(broken + "\n"); // the same reason again: not told again
    QTRY_VERIFY(follower->error().has_value());
    QCOMPARE(count(Kind::FileUnusable), 1);

    // Fixed: sent to the board that waits.
    write(hexText(rampImage(600)));
    QVERIFY(waitForUploads(2));
    QCOMPARE(receivedData(*vdev).mid(3), expectedReports(rampImage(600)));
}

void TestAutoUpload::unusableFileIsToldAtArming_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // its start
    QTest::newRow("HEX record cut short")
        << "fw.hex" << QByteArray(":1000000001") << QStringLiteral("line 1: ");
    QTest::newRow("a program for this computer")
        << "fw.elf" << fileBytes(QStringLiteral("/bin/true")) << QStringLiteral("a program for ");
    QTest::newRow("HEX text named .bin")
        << "fw.bin" << hexText(rampImage(100)) << QStringLiteral("the file holds Intel HEX text");
}

void TestAutoUpload::unusableFileIsToldAtArming()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    write(bytes, name);
    follower->follow(dir.filePath(name));
    uploader->arm();
    QCOMPARE(kinds(), (QVector<Kind>{Kind::Armed, Kind::FileUnusable, Kind::Waiting}));
    QVERIFY2(last(Kind::FileUnusable).error->reason.startsWith(reason),
             qPrintable(last(Kind::FileUnusable).error->reason));
}

void TestAutoUpload::brokenFileIsNotReplacedByTheLastGoodOne()
{
    // Auto Upload sends what the file holds now: a board that arrives while the build is
    // writing the file, or after it broke, waits for the good file.
    vdev->unplug();
    write(hexText(rampImage(500, 1)));
    follower->follow(path);
    device->start();
    uploader->arm();
    write(":1000000001");
    QTRY_VERIFY(follower->error().has_value());
    vdev->plug();
    QVERIFY(waitFor(Kind::BoardReady));
    QCOMPARE(count(Kind::UploadStarted), 0);
    write(hexText(rampImage(500, 2)));
    QVERIFY(waitForUploads(1));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger::FileChange);
    QCOMPARE(receivedData(*vdev), expectedReports(rampImage(500, 2)));
}

void TestAutoUpload::followedFileMayAppearLater()
{
    // Armed before the first build has written the file: it is sent once it appears.
    follower->follow(path);
    device->start();
    uploader->arm();
    QCOMPARE(last(Kind::FileUnusable).error->kind, firmware::FirmwareFileError::Kind::Unreadable);
    QTRY_VERIFY(device->presence().ready());
    write(hexText(rampImage(700)));
    QVERIFY(waitForUploads(1));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger::FileChange);
    QCOMPARE(receivedData(*vdev), expectedReports(rampImage(700)));
}

void TestAutoUpload::followsANameThatIsNotUtf8()
{
    // Linux names are bytes: a build may write one that is not valid UTF-8.
    const QByteArray name = QFile::encodeName(dir.path()) + "/fw\xff.hex";
    auto writeRaw = [&](const QByteArray &text) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
        ::close(fd);
    };
    writeRaw(hexText(rampImage(400, 1)));
    follower->follow(firmware::pathFromBytes(name));
    QVERIFY(follower->image().has_value());
    device->start();
    uploader->arm();
    QVERIFY(waitForUploads(1));
    writeRaw(hexText(rampImage(400, 2)));
    QVERIFY(waitForUploads(2));
    QCOMPARE(receivedData(*vdev),
             expectedReports(rampImage(400, 1)) + expectedReports(rampImage(400, 2)));
    ::unlink(name.constData()); // Qt could not remove it with the folder
}

void TestAutoUpload::followsElfAndRawBinary_data()
{
    // The file as first written and as rebuilt, and the images they load to.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("firstImage");
    QTest::addColumn<QByteArray>("rebuilt");
    QTest::addColumn<QByteArray>("rebuiltImage");
    QTest::addColumn<int>("format");
    QTest::newRow("ELF from avr-gcc")
        << "fw.elf" << dataFile(QStringLiteral("avr_fuses.elf"))
        << dataFile(QStringLiteral("avr_fuses.bin")) << dataFile(QStringLiteral("avr_blink.elf"))
        << dataFile(QStringLiteral("avr_blink.bin")) << int(firmware::Format::Elf);
    QTest::newRow("raw binary") << "fw.bin" << rampImage(900, 1) << rampImage(900, 1)
                                << rampImage(700, 2) << rampImage(700, 2)
                                << int(firmware::Format::Binary);
}

void TestAutoUpload::followsElfAndRawBinary()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, firstImage);
    QFETCH(QByteArray, rebuilt);
    QFETCH(QByteArray, rebuiltImage);
    QFETCH(int, format);
    write(first, name);
    follower->follow(dir.filePath(name));
    QVERIFY(follower->image().has_value());
    QCOMPARE(follower->image()->format, firmware::Format(format));
    device->start();
    uploader->arm();
    QVERIFY(waitForUploads(1));
    // Caught mid-write first: a raw binary cut short would load, and must not be sent. The
    // fixed wait, well inside the follower's settle time, only shows that nothing is sent.
    write(rebuilt.left(256), name); // an ELF file's first segment not yet whole
    QTest::qWait(200);
    QCOMPARE(count(Kind::UploadStarted), 1);
    write(rebuilt, name);
    QVERIFY(waitForUploads(2));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger::FileChange);
    QCOMPARE(receivedData(*vdev), expectedReports(firstImage) + expectedReports(rebuiltImage));
    QCOMPARE(count(Kind::FileUnusable), 0);
}

QTEST_GUILESS_MAIN(TestAutoUpload)
#include "tst_autoupload.moc"
