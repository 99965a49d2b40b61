// SPDX-License-Identifier: MIT
// Reading HEX files from every kind of file: regular files, FIFOs and character devices are
// all bounded by what is read, not by what the file system says of their size. FIFOs, character
// devices and names that are bytes are Unix's; Windows runs the rest, and its UTF-16 names.
#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"
#include "hexfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <thread>
#endif

namespace {
// More than any HEX file for a 64 KiB image could be: the loader's bound and a little.
constexpr qint64 kOverBound = 64 * 1024 * 1024 + 1;

#ifdef Q_OS_UNIX

// Feeds `bytes` into a FIFO from a thread of its own, as a build step writing through a pipe.
class FifoWriter
{
public:
    FifoWriter(const QString &path, QByteArray bytes)
        : writer([path, bytes] {
              QFile fifo(path);
              if (fifo.open(QIODevice::WriteOnly))
                  fifo.write(bytes); // fails once the reader has stopped: that is fine
          })
    {
    }
    ~FifoWriter() { writer.join(); }

private:
    std::thread writer;
};
#endif
} // namespace

class TestHexFile : public QObject
{
    Q_OBJECT

private slots:
#ifdef Q_OS_UNIX
    // A writer whose reader stopped early gets EPIPE instead of ending the test.
    void initTestCase()
    {
        std::signal(SIGPIPE, SIG_IGN);
    }
    void fifoIsReadWhole_data();
    void fifoIsReadWhole();
    void endlessDeviceIsRefused();
#endif
    void regularFileOverBoundIsRefused();
    void missingFileIsUnreadable();
#ifdef Q_OS_UNIX
    void nameKeepsEveryByte_data();
    void nameKeepsEveryByte();
    void nameNotUtf8IsOpened();
#endif
    void nameOutsideAnyCodePageIsOpened();

private:
    QTemporaryDir dir;
};

#ifdef Q_OS_UNIX
void TestHexFile::fifoIsReadWhole_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("loads");
    QTest::newRow("valid file") << hexText(rampImage(5000)) << true;
    // The same bytes as a file over the bound: refused, as a regular file would be.
    QTest::newRow("over the bound") << QByteArray(kOverBound, ':') << false;
}

void TestHexFile::fifoIsReadWhole()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, loads);
    const QString path = dir.filePath(QStringLiteral("pipe.hex"));
    QFile::remove(path);
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    firmware::FirmwareFileResult result;
    {
        FifoWriter writer(path, text);
        result = firmware::readFirmwareFile(firmware::NativePath::fromPath(path));
    }
    if (loads) {
        QVERIFY(std::holds_alternative<firmware::LoadedFirmware>(result));
        QCOMPARE(std::get<firmware::LoadedFirmware>(result).image, rampImage(5000));
    } else {
        const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
        QVERIFY(error);
        QCOMPARE(error->kind, firmware::FirmwareFileError::Kind::Invalid);
        QVERIFY2(error->reason.contains(QStringLiteral("too large")), qPrintable(error->reason));
    }
}

void TestHexFile::endlessDeviceIsRefused()
{
    // size() says 0 for /dev/zero; without a bound on what is read this never ends.
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(firmware::NativePath::fromPath(QStringLiteral("/dev/zero")));
    const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::FirmwareFileError::Kind::Invalid);
    QVERIFY2(error->line.startsWith(QStringLiteral("ERROR: /dev/zero: file is too large")),
             qPrintable(error->line));
}
#endif

void TestHexFile::regularFileOverBoundIsRefused()
{
    const QString path = dir.filePath(QStringLiteral("huge.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(kOverBound));
    file.close();
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(firmware::NativePath::fromPath(path));
    const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::FirmwareFileError::Kind::Invalid);
}

void TestHexFile::missingFileIsUnreadable()
{
    const QString path = dir.filePath(QStringLiteral("missing.hex"));
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(firmware::NativePath::fromPath(path));
    const auto *error = std::get_if<firmware::FirmwareFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::FirmwareFileError::Kind::Unreadable);
#ifdef Q_OS_WIN
    // The system's own words, as QFile takes them ("The system cannot find the file specified.";
    // Wine says "File not found.").
    const QString reason = qt_error_string(ERROR_FILE_NOT_FOUND);
#else
    const QString reason = QStringLiteral("No such file or directory");
#endif
    QCOMPARE(error->line,
             QStringLiteral("ERROR: Unable to open firmware file %1: %2").arg(path, reason));
}

#ifdef Q_OS_UNIX
void TestHexFile::nameKeepsEveryByte_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("ASCII") << QByteArray("fw.hex") << "fw.hex";
    QTest::newRow("UTF-8") << QByteArray("f\xC3\xBCr.hex") << QStringLiteral("f\u00fcr.hex");
    QTest::newRow("byte 0xFF") << QByteArray("fw\xFF.hex") << "fw\\xFF.hex";
    QTest::newRow("sequence cut short") << QByteArray("a\xC3") << "a\\xC3";
    QTest::newRow("overlong '/'") << QByteArray("\xC0\xAF") << "\\xC0\\xAF";
    QTest::newRow("surrogate in UTF-8") << QByteArray("\xED\xA0\x80") << "\\xED\\xA0\\x80";
    // U+10080 is the surrogate pair D800 DC80, whose low half looks like the escape of 0x80.
    QTest::newRow("character past U+FFFF beside a bad byte")
        << QByteArray("\xF0\x90\x82\x80\xFF") << QString::fromUtf8("\xF0\x90\x82\x80") + "\\xFF";
    QTest::newRow("control character") << QByteArray("a\nb\x7F") << "a\\x0Ab\\x7F";
}

void TestHexFile::nameKeepsEveryByte()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString path = firmware::pathFromBytes(bytes);
    QCOMPARE(firmware::pathBytes(path), bytes);
    QCOMPARE(firmware::shownPath(path), shown);
}

void TestHexFile::nameNotUtf8IsOpened()
{
    // Qt alone would read 0xFF as U+FFFD and look for another file.
    const QByteArray name = QFile::encodeName(dir.path()) + "/fw\xFF.hex";
    const QByteArray text = hexText(rampImage(300));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, text.constData(), std::size_t(text.size())), ssize_t(text.size()));
    ::close(fd);
    const firmware::NativePath path = firmware::NativePath::fromBytes(name);
    const firmware::FirmwareFileResult result = firmware::readFirmwareFile(path);
    QVERIFY(std::holds_alternative<firmware::LoadedFirmware>(result));
    QCOMPARE(std::get<firmware::LoadedFirmware>(result).image, rampImage(300));
    QCOMPARE(firmware::openingLine(path.text()),
             QStringLiteral("Opening filestream: ") + dir.path() + QStringLiteral("/fw\\xFF.hex"));
}
#endif

void TestHexFile::nameOutsideAnyCodePageIsOpened()
{
    // Cyrillic, CJK and a character past U+FFFF: no Windows code page holds them all, so a
    // name that went through the local 8-bit encoding there would not open.
    const QString path = dir.filePath(
        QString::fromUtf8("\xD0\xBF\xD1\x80\xD0\xBE-\xE7\x81\xAB-\xF0\x9F\x94\xA5.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(hexText(rampImage(300))) > 0);
    file.close();
    const firmware::FirmwareFileResult result =
        firmware::readFirmwareFile(firmware::NativePath::fromPath(path));
    QVERIFY(std::holds_alternative<firmware::LoadedFirmware>(result));
    QCOMPARE(std::get<firmware::LoadedFirmware>(result).image, rampImage(300));
    QCOMPARE(firmware::openingLine(path), QStringLiteral("Opening filestream: ") + path);
}

QTEST_GUILESS_MAIN(TestHexFile)
#include "tst_hexfile.moc"
