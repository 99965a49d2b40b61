// SPDX-License-Identifier: MIT
// One fault, one set of lines: the window's console after Upload and vantrel-cli's "upload FILE"
// say the same about the device, each run through the real libusb against the virtual device.
#include "cliprocess.h"
#include "devicefaults.h"
#include "firmware/firmwarefile.h"
#include "hexfiles.h"
#include "windowview.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cerrno>
#include <grp.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr int kImageSize = 2000; // 8 blocks

// Sets up `fault` on the device before the window or the command starts.
void faultBeforeStart(VirtualBootloader &vdev, const QString &fault)
{
    if (fault == QLatin1String("absent") || fault == QLatin1String("denied"))
        return; // these come once the program watches the device
    applyFault(vdev, fault);
    if (fault == QLatin1String("stall"))
        vdev.setFault(2, VirtualBootloader::Fault::Stall);
    if (fault == QLatin1String("short"))
        vdev.setShortTransfer(2, 100);
    if (fault == QLatin1String("start stalled"))
        vdev.setFault(VirtualBootloader::StartReport, VirtualBootloader::Fault::Stall);
    if (fault == QLatin1String("start short"))
        vdev.setShortTransfer(VirtualBootloader::StartReport, 100);
}

// vantrel-cli run as a user who may not open the device node. A file-system user does not outlive
// exec, so a test run as root makes the child that user outright.
class CliAsNobody : public Cli
{
protected:
    void prepareChild() override
    {
        Cli::prepareChild();
        if (::geteuid() != 0)
            return; // the node's permission bits already keep this user out
        constexpr uid_t kNobody = 65534;
        // libusb's device events come through a socket the preload makes in the testbed's
        // folder, where that user may then make it too (the folder goes with the testbed).
        ::setfsuid(0);
        if (const char *testbed = ::getenv("UMOCKDEV_DIR"))
            ::chmod(testbed, 0777);
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(125);
    }
};
} // namespace

class TestSameLines : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameFaultSameLines_data();
    void sameFaultSameLines();

private:
    QStringList windowLines(const QString &fault);
    QStringList cliLines(const QString &fault);

    QTemporaryDir dir;
    QString path;
    std::unique_ptr<VirtualBootloader> vdev;
};

void TestSameLines::initTestCase()
{
    // Readable to the command run as a user without the device's permission, too.
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ReadOther |
                                                  QFile::ExeOther));
    path = dir.filePath(QStringLiteral("blink.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(hexText(rampImage(kImageSize))) > 0);
    file.close();
    QVERIFY(QFile::setPermissions(path, QFile::permissions(path) | QFile::ReadOther));
}

QStringList TestSameLines::windowLines(const QString &fault)
{
    vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    faultBeforeStart(*vdev, fault);
    Vantrel window;
    std::unique_ptr<NodeDenied> node;
    std::unique_ptr<ThreadDenied> thread; // undone while the window's device thread runs
    if (!waitForStartup(window) || window.loadHexFile(path) != 0)
        return {QStringLiteral("window not started")};
    // The window has seen the board (usable or not) before the fault that comes later.
    if (!QTest::qWaitFor([&] { return !statusText(window).contains(QStringLiteral("No device")); },
                         5000))
        return {QStringLiteral("board not seen")};
    if (fault == QLatin1String("absent")) {
        vdev->unplug();
        if (!QTest::qWaitFor(
                [&] { return statusText(window).contains(QStringLiteral("No device")); }, 5000))
            return {QStringLiteral("departure not seen")};
    }
    if (fault == QLatin1String("denied")) {
        node = applyFault(*vdev, fault);
        thread =
            std::make_unique<ThreadDenied>(deviceThread(*window.findChild<DeviceService *>()));
    }
    const int before = consoleLines(window).size();
    clickButton(window, "pushButtonProg");
    if (!QTest::qWaitFor([&] { return !uploadShown(window); }, 10000))
        return {QStringLiteral("upload did not end")};
    return consoleLines(window).mid(before);
}

QStringList TestSameLines::cliLines(const QString &fault)
{
    vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    faultBeforeStart(*vdev, fault);
    if (fault == QLatin1String("absent"))
        vdev->unplug();
    // The command's whole process runs as the user without the permission.
    const auto node = fault == QLatin1String("denied") ? applyFault(*vdev, fault) : nullptr;
    std::unique_ptr<Cli> cli = fault == QLatin1String("denied") ? std::make_unique<CliAsNobody>()
                                                                : std::make_unique<Cli>();
    // One stream, in the order written: the lines that go to standard error among the others.
    cli->setProcessChannelMode(QProcess::MergedChannels);
    cli->launch({QStringLiteral("upload"), path});
    cli->finish();
    QStringList lines;
    QStringList loader{firmware::openingLine(path)};
    loader += firmware::loadedLines(path, kImageSize);
    for (const QString &line : cli->outLines()) {
        // The loader's lines, the command's own messages and its result line are not the device's.
        if (loader.contains(line) || line.startsWith(QLatin1String("vantrel-cli: ")) ||
            line == QLatin1String("Upload complete"))
            continue;
        lines << line;
    }
    return lines;
}

void TestSameLines::sameFaultSameLines_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("says"); // the start of a line both must have
    QTest::newRow("no board") << "absent"
                              << "No board is attached";
    QTest::newRow("access denied") << "denied"
                                   << "A 03EB:2067 device is attached but could not be opened";
    QTest::newRow("busy interface") << "busy"
                                    << "ERROR: Could not claim USB interface (LIBUSB_ERROR_BUSY)";
    QTest::newRow("driver will not detach") << "detach"
                                            << "ERROR: Could not detach kernel driver";
    QTest::newRow("configuration refused") << "config"
                                           << "ERROR: Could not set USB config";
    QTest::newRow("stall at a block") << "stall"
                                      << "ERROR[LIBUSB_ERROR_PIPE]: Could not write block [2]";
    QTest::newRow("short write") << "short"
                                 << "ERROR[short write, 100 of 258 bytes accepted]";
    QTest::newRow("start report stalled") << "start stalled"
                                          << "WARNING[LIBUSB_ERROR_PIPE]";
    QTest::newRow("start report short") << "start short"
                                        << "WARNING[short write, 100 of 258 bytes accepted]";
}

void TestSameLines::sameFaultSameLines()
{
    QFETCH(QString, fault);
    QFETCH(QString, says);
    QStringList window = windowLines(fault);
    vdev.reset();
    QStringList cli = cliLines(fault);
    vdev.reset();
    // The time an upload took is the one thing that may differ.
    const QRegularExpression time(QStringLiteral(" in [0-9.]+ s$"));
    QCOMPARE(window.replaceInStrings(time, QStringLiteral(" in T s")),
             cli.replaceInStrings(time, QStringLiteral(" in T s")));
    QVERIFY2(!window.filter(says).isEmpty(), qPrintable(window.join(QLatin1Char('\n'))));
}

QTEST_MAIN(TestSameLines)
#include "tst_samelines.moc"
