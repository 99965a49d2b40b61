// SPDX-License-Identifier: MIT
// Reading HEX files from every kind of file: regular files, FIFOs and character devices are
// all bounded by what is read, not by what the file system says of their size.
#include "firmware/hexfile.h"
#include "hexfiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <csignal>

#include <thread>

namespace {
// More than any HEX file for a 64 KiB image could be: the loader's bound and a little.
constexpr qint64 kOverBound = 64 * 1024 * 1024 + 1;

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
} // namespace

class TestHexFile : public QObject
{
    Q_OBJECT

private slots:
    // A writer whose reader stopped early gets EPIPE instead of ending the test.
    void initTestCase() { std::signal(SIGPIPE, SIG_IGN); }
    void fifoIsReadWhole_data();
    void fifoIsReadWhole();
    void endlessDeviceIsRefused();
    void regularFileOverBoundIsRefused();
    void missingFileIsUnreadable();

private:
    QTemporaryDir dir;
};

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
    firmware::HexFileResult result;
    {
        FifoWriter writer(path, text);
        result = firmware::readHexFile(path);
    }
    if (loads) {
        QVERIFY(std::holds_alternative<firmware::LoadedHexFile>(result));
        QCOMPARE(std::get<firmware::LoadedHexFile>(result).image, rampImage(5000));
    } else {
        const auto *error = std::get_if<firmware::HexFileError>(&result);
        QVERIFY(error);
        QCOMPARE(error->kind, firmware::HexFileError::Kind::Invalid);
        QVERIFY2(error->reason.contains(QStringLiteral("too large")), qPrintable(error->reason));
    }
}

void TestHexFile::endlessDeviceIsRefused()
{
    // size() says 0 for /dev/zero; without a bound on what is read this never ends.
    const firmware::HexFileResult result = firmware::readHexFile(QStringLiteral("/dev/zero"));
    const auto *error = std::get_if<firmware::HexFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::HexFileError::Kind::Invalid);
    QVERIFY2(error->line.startsWith(QStringLiteral("ERROR: /dev/zero: file is too large")),
             qPrintable(error->line));
}

void TestHexFile::regularFileOverBoundIsRefused()
{
    const QString path = dir.filePath(QStringLiteral("huge.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(kOverBound));
    file.close();
    const firmware::HexFileResult result = firmware::readHexFile(path);
    const auto *error = std::get_if<firmware::HexFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::HexFileError::Kind::Invalid);
}

void TestHexFile::missingFileIsUnreadable()
{
    const QString path = dir.filePath(QStringLiteral("missing.hex"));
    const firmware::HexFileResult result = firmware::readHexFile(path);
    const auto *error = std::get_if<firmware::HexFileError>(&result);
    QVERIFY(error);
    QCOMPARE(error->kind, firmware::HexFileError::Kind::Unreadable);
    QCOMPARE(
        error->line,
        QStringLiteral("ERROR: Unable to open hex file %1: No such file or directory").arg(path));
}

QTEST_GUILESS_MAIN(TestHexFile)
#include "tst_hexfile.moc"
