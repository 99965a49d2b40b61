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
#include "words/messages.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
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
    void failedUploadLeavesTheImageUnknown_data();
    void failedUploadLeavesTheImageUnknown();
    void fileFixedBackIsToldUsable_data();
    void fileFixedBackIsToldUsable();
    void watchTellsTheChange_data();
    void watchTellsTheChange();

private:
    void write(const QByteArray &text, const QString &name = QStringLiteral("fw.hex"));
    QVector<Kind> kinds() const;
    int count(Kind kind) const { return kinds().count(kind); }
    bool waitFor(Kind kind, int times = 1)
    {
        return QTest::qWaitFor([&] { return count(kind) >= times; }, 10000);
    }
    AutoEvent last(Kind kind) const;
    // What the uploader and the device told, in order, for a failure's message.
    QString trail() const { return story.join(QLatin1String(", ")); }
    bool waitForUploads(int finished) { return waitFor(Kind::UploadFinished, finished); }

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<VirtualBootloader> vdev;
    std::unique_ptr<DeviceService> device;
    std::unique_ptr<FileFollower> follower;
    std::unique_ptr<AutoUploader> uploader;
    QList<AutoEvent> events;
    QStringList story;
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
    story.clear();
    connect(uploader.get(), &AutoUploader::event, this, [this](const AutoEvent &e) {
        events << e;
        story << QStringLiteral("event %1").arg(int(e.kind));
    });
    connect(device.get(), &DeviceService::presenceChanged, this, [this](const PresenceChange &c) {
        story << QStringLiteral("presence %1: state %2, step %3, error %4")
                     .arg(int(c.kind))
                     .arg(int(c.now.state))
                     .arg(int(c.now.step))
                     .arg(c.now.error);
    });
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
    follower->follow(firmware::NativePath::fromPath(path));
    uploader->arm();
    QCOMPARE(kinds(), (QVector<Kind>{Kind::Armed, Kind::Waiting}));
    vdev->plug();
    QVERIFY(waitForUploads(1));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger::Arrival);
    QVERIFY(last(Kind::UploadFinished).outcome->succeeded());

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
    follower->follow(firmware::NativePath::fromPath(path));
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
    follower->follow(firmware::NativePath::fromPath(dir.filePath(name)));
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
    follower->follow(firmware::NativePath::fromPath(path));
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
    follower->follow(firmware::NativePath::fromPath(path));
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
    follower->follow(firmware::NativePath::fromBytes(name));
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
    follower->follow(firmware::NativePath::fromPath(dir.filePath(name)));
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

void TestAutoUpload::failedUploadLeavesTheImageUnknown_data()
{
    QTest::addColumn<int>("fault"); // the block that fails the first upload
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("trigger"); // of the upload that sends the image again; -1: none
    QTest::newRow("same bytes written again") << 1 << "rewrite" << int(AutoTrigger::FileChange);
    QTest::newRow("touched") << 4 << "touch" << int(AutoTrigger::FileChange);
    QTest::newRow("armed again") << 0 << "rearm" << int(AutoTrigger::Arming);
    QTest::newRow("replugged") << 2 << "replug" << int(AutoTrigger::Arrival);
    QTest::newRow("probed again, nothing changed") << 1 << "probe" << -1;
}

void TestAutoUpload::failedUploadLeavesTheImageUnknown()
{
    QFETCH(int, fault);
    QFETCH(QString, action);
    QFETCH(int, trigger);
    const QByteArray a = rampImage(1200, 3); // 5 blocks
    write(hexText(a));
    follower->follow(firmware::NativePath::fromPath(path));
    vdev->setFault(fault, VirtualBootloader::Fault::Stall);
    device->start();
    uploader->arm();
    QVERIFY(waitForUploads(1));
    const UploadOutcome failed = *last(Kind::UploadFinished).outcome;
    QVERIFY(failed.sendingBegan() && !failed.succeeded());

    // The board stays in its bootloader with part of the image: told so, once, with what
    // sends it again.
    vdev->clearFaults();
    vdev->clearRecord();
    device->probeNow();
    QVERIFY(waitFor(Kind::LastUploadFailed));
    QCOMPARE(messages::lastUploadFailed(*last(Kind::LastUploadFailed).outcome, true),
             QStringLiteral("The last upload to this board failed at block %1 of 5; it is sent "
                            "again when the file changes, when Auto Upload is armed again or "
                            "when the board is replugged")
                 .arg(fault + 1));
    QCOMPARE(count(Kind::StillInBootloader), 0);

    if (action == QLatin1String("rewrite")) {
        write(hexText(a));
    } else if (action == QLatin1String("touch")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5),
                                 QFileDevice::FileModificationTime));
    } else if (action == QLatin1String("rearm")) {
        uploader->disarm();
        uploader->arm();
    } else if (action == QLatin1String("replug")) {
        vdev->unplug();
        QVERIFY(waitFor(Kind::Waiting, 1));
        vdev->plug();
    } else if (action == QLatin1String("probe")) {
        // Probes alone never send it again: a board that fails every time is not flashed in a
        // loop. Two more ready reports, and nothing new is said or sent.
        QSignalSpy probed(device.get(), &DeviceService::probed);
        device->probeNow();
        QVERIFY(probed.wait());
        device->probeNow();
        QVERIFY(probed.wait());
        QCOMPARE(count(Kind::LastUploadFailed), 1);
    }

    if (trigger < 0) {
        QCOMPARE(count(Kind::UploadStarted), 1);
        QVERIFY(vdev->reports().isEmpty());
        return;
    }
    QVERIFY2(waitForUploads(2), qPrintable(trail()));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger(trigger));
    QVERIFY(last(Kind::UploadFinished).outcome->succeeded());
    QCOMPARE(receivedData(*vdev), expectedReports(a));
    QCOMPARE(count(Kind::SameImage), 0);
}

void TestAutoUpload::fileFixedBackIsToldUsable_data()
{
    QTest::addColumn<bool>("boardHasIt"); // the board took the good image before the file broke
    QTest::newRow("board waits for a good file") << false;
    QTest::newRow("board has the image") << true;
}

void TestAutoUpload::fileFixedBackIsToldUsable()
{
    QFETCH(bool, boardHasIt);
    const QByteArray a = rampImage(700, 4);
    if (!boardHasIt)
        vdev->unplug();
    write(hexText(a));
    follower->follow(firmware::NativePath::fromPath(path));
    device->start();
    uploader->arm();
    if (boardHasIt)
        QVERIFY(waitForUploads(1));
    write(":1000000001");
    QVERIFY(waitFor(Kind::FileUnusable));
    if (!boardHasIt) {
        vdev->plug();
        QVERIFY(waitFor(Kind::BoardReady));
    }
    vdev->clearRecord();

    // Fixed back to the content it had before it broke.
    write(hexText(a));
    QVERIFY(waitFor(Kind::FileUsable));
    QCOMPARE(last(Kind::FileUsable).image->sha256, follower->image()->sha256);
    QCOMPARE(follower->image()->bytes, a);
    const int usableAt = kinds().indexOf(Kind::FileUsable);
    if (boardHasIt) {
        QCOMPARE(kinds().mid(usableAt), (QVector<Kind>{Kind::FileUsable, Kind::SameImage}));
        QCOMPARE(count(Kind::UploadStarted), 1);
        QVERIFY(vdev->reports().isEmpty());
        return;
    }
    // The waiting board is sent it at once, in answer to the file, not at the next probe.
    QCOMPARE(kinds().mid(usableAt, 2), (QVector<Kind>{Kind::FileUsable, Kind::UploadStarted}));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger::FileChange);
    QVERIFY(waitForUploads(1));
    QCOMPARE(receivedData(*vdev), expectedReports(a));
}

void TestAutoUpload::watchTellsTheChange_data()
{
    // Where the file lives (below the temporary folder; bytes, not always UTF-8), and how the
    // build writes its new content.
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("action");
    QTest::newRow("name not UTF-8, renamed over")
        << QByteArray("out") << QByteArray("fw\xff.hex") << "rename";
    QTest::newRow("name not UTF-8, written in place")
        << QByteArray("out") << QByteArray("fw\xff.hex") << "write";
    QTest::newRow("folder not UTF-8, renamed over")
        << QByteArray("b\xfeuild") << QByteArray("fw.hex") << "rename";
    QTest::newRow("folder removed and made again")
        << QByteArray("build") << QByteArray("fw.hex") << "remake";
    QTest::newRow("folders not UTF-8 removed and made again")
        << QByteArray("out\xff/b\xfeuild") << QByteArray("fw\xff.hex") << "remake";
}

void TestAutoUpload::watchTellsTheChange()
{
    namespace fs = std::filesystem;
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, name);
    QFETCH(QString, action);
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray top = root + '/' + folder.left(folder.indexOf('/'));
    const QByteArray folderPath = root + '/' + folder;
    const QByteArray file = folderPath + '/' + name;
    // Qt cannot name these files: made and removed by their bytes.
    struct Cleanup
    {
        QByteArray top;
        ~Cleanup()
        {
            std::error_code ignored;
            fs::remove_all(fs::path(top.constData()), ignored);
        }
    } cleanup{top};
    auto writeFile = [](const QByteArray &at, const QByteArray &text) {
        const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
        ::close(fd);
    };
    const QByteArray a = rampImage(600, 5);
    const QByteArray b = rampImage(600, 6);
    QVERIFY(fs::create_directories(fs::path(folderPath.constData())));
    writeFile(file, hexText(a));
    follower->follow(firmware::NativePath::fromBytes(file));
    QCOMPARE(follower->path().bytes(), file);
    QCOMPARE(follower->image()->bytes, a);
    device->start();
    uploader->arm();
    QVERIFY(waitForUploads(1));

    // From here only the watch can tell the change: the safety net looks once an hour, and the
    // board, which has the image, asks for no look either.
    follower->setCheckInterval(3600 * 1000);
    if (action == QLatin1String("remake")) {
        // A clean build removes the whole output tree; the file is gone, and told so.
        fs::remove_all(fs::path(top.constData()));
        QVERIFY(waitFor(Kind::FileUnusable));
        QVERIFY(fs::create_directories(fs::path(folderPath.constData())));
    }
    if (action == QLatin1String("write")) {
        writeFile(file, hexText(b));
    } else {
        writeFile(file + ".tmp", hexText(b));
        QCOMPARE(std::rename((file + ".tmp").constData(), file.constData()), 0);
    }
    QVERIFY(waitForUploads(2));
    QCOMPARE(last(Kind::UploadStarted).trigger, AutoTrigger::FileChange);
    QCOMPARE(receivedData(*vdev), expectedReports(a) + expectedReports(b));
    QCOMPARE(count(Kind::FileUsable), count(Kind::FileUnusable));
}

QTEST_GUILESS_MAIN(TestAutoUpload)
#include "tst_autoupload.moc"
