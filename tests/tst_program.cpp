// SPDX-License-Identifier: MIT
// The real program, started as a user would, with libusb's start and end observed.
#include "rawprocess.h"

#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

// Starts the built program as a child process and judges it from outside, by its exit code, its
// standard output and a report of key=value lines. run() preloads the library named by
// VANTREL_SHIM, passes it a mode and a report path through the environment, and parses the report
// into a map that the tests query. printsAndExits does without run() and starts the program with
// neither the preload nor a display. No state passes from one test to the next, as each start gets
// its own environment and each report its own temporary folder.
class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void libusbFailureShowsBoxAndExitsMinusOne();
    void normalCloseReturnsZeroAndEndsContextOnce();
    void fileNamedAtStartIsLoaded_data();
    void fileNamedAtStartIsLoaded();
    void printsAndExits_data();
    void printsAndExits();

private:
    // `arguments` go to the program as bytes, as a shell passes them.
    QMultiMap<QString, QString> run(const QByteArray &mode, int *exitCode,
                                    const QList<QByteArray> &arguments = {});
};

// A report that cannot be opened gives an empty map, not a failure, so a caller must compare at
// least one value before it relies on a key being absent. A run that crashes or is killed sets the
// exit code to -1000, which no real exit status (0 to 255) can equal.
QMultiMap<QString, QString> TestProgram::run(const QByteArray &mode, int *exitCode,
                                             const QList<QByteArray> &arguments)
{
    // Deletes the folder on return, so the report has to be read before then.
    QTemporaryDir dir;
    const QString reportPath = dir.filePath(QStringLiteral("report"));
    RawProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces any LD_PRELOAD inherited from the caller. The dynamic linker loads this library
    // ahead of the others, so its functions are found first.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VANTREL_SHIM));
    env.insert(QStringLiteral("VANTREL_SHIM_MODE"), QString::fromLatin1(mode));
    env.insert(QStringLiteral("VANTREL_SHIM_REPORT"), reportPath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    // Standard error goes straight to the test's own, where the program's messages can be read in
    // the log.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.startRaw(QStringLiteral(VANTREL_BINARY), arguments);
    // After the kill, the second wait lets QProcess collect the child, so that exitStatus() below
    // reports the crash.
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
    *exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1000;

    // A multimap, because keys such as "console" and "enabled" come once per line or button.
    QMultiMap<QString, QString> values;
    QFile file(reportPath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            // Splits at the first '=' only, so "text=a=b" gives "text" and "a=b". Lines without
            // '=' or with nothing before it are skipped, among them the empty string after the
            // last newline.
            const int eq = line.indexOf(QLatin1Char('='));
            if (eq > 0)
                values.insert(line.left(eq), line.mid(eq + 1));
        }
    }
    return values;
}

void TestProgram::libusbFailureShowsBoxAndExitsMinusOne()
{
    int exitCode = 0;
    const auto box = run("fail-init", &exitCode);
    QCOMPARE(exitCode, 255); // exit(-1) as the parent sees it
    QCOMPARE(box.value(QStringLiteral("title")), QStringLiteral("libusb Error"));
    QCOMPARE(box.value(QStringLiteral("text")),
             QStringLiteral("Unable to start libusb, are you running the correct build?"));
    // Enum values are reported as decimal numbers, so the Ok button is expected as "1024".
    QCOMPARE(box.value(QStringLiteral("icon")), QString::number(QMessageBox::Critical));
    QCOMPARE(box.value(QStringLiteral("buttons")), QString::number(QMessageBox::Ok));
    QCOMPARE(box.value(QStringLiteral("parent")), QStringLiteral("Vantrel"));
    QCOMPARE(box.value(QStringLiteral("parentVisible")), QStringLiteral("0"));
    // Means something only because the comparisons above have shown that the report was read.
    QVERIFY(!box.contains(QStringLiteral("liveContexts")));
}

void TestProgram::normalCloseReturnsZeroAndEndsContextOnce()
{
    int exitCode = -1;
    const auto result = run("close", &exitCode);
    QCOMPARE(exitCode, 0);
    // Compared as text: a missing key gives an empty string, which is not "0", so a lost report
    // fails here.
    QCOMPARE(result.value(QStringLiteral("liveContexts")), QStringLiteral("0"));
    QCOMPARE(result.value(QStringLiteral("badExits")), QStringLiteral("0"));
}

void TestProgram::fileNamedAtStartIsLoaded_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QString>("shown"); // in the console
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("format"); // as the parsed line names it
    // One record of four data bytes, then the end record. The checksum F2 brings the sum to zero:
    // 04+01+02+03+04 is 0E, and 0E+F2 is 100, whose low byte is 00.
    const QByteArray hex(":0400000001020304F2\n:00000001FF\n");
    QTest::newRow("plain name") << QByteArray("given.hex") << "given.hex" << hex << QString();
    // Bytes, as Linux has names: 0xFF is no UTF-8 at all, and the lines show it escaped.
    QTest::newRow("name not UTF-8")
        << QByteArray("given\xFF.hex") << "given\\xFF.hex" << hex << QString();
    // The same four bytes without the hex wrapping. This QByteArray constructor stops at the first
    // zero byte, so the content must not hold one.
    QTest::newRow("raw binary") << QByteArray("given.bin") << "given.bin"
                                << QByteArray("\x01\x02\x03\x04") << " (raw binary)";
}

void TestProgram::fileNamedAtStartIsLoaded()
{
    QFETCH(QByteArray, name);
    QFETCH(QString, shown);
    QFETCH(QByteArray, text);
    QFETCH(QString, format);
    QTemporaryDir dir;
    // Joined as bytes, since a QString could not carry the 0xFF of the second row through to the
    // file system. The plain open() below takes it unchanged for the same reason.
    const QByteArray path = QFile::encodeName(dir.path()) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    QCOMPARE(::write(fd, text.constData(), std::size_t(text.size())), ssize_t(text.size()));
    ::close(fd);

    int exitCode = -1;
    const auto result = run("close", &exitCode, {path});
    QCOMPARE(exitCode, 0);
    QStringList console = result.values(QStringLiteral("console"));
    std::reverse(console.begin(), console.end()); // QMultiMap lists the latest first
    // The console names files by full path, so the expected name gets the folder put before it.
    shown = dir.filePath(shown);
    // Skips the four lines that come before the file's own, then takes exactly three.
    QCOMPARE(console.mid(4, 3),
             (QStringList{QStringLiteral("Opening filestream: ") + shown,
                          QStringLiteral("Successfully parsed ") + shown + format,
                          QStringLiteral("Firmware image is: 4 bytes | 0% usage")}));
    const QStringList enabled = result.values(QStringLiteral("enabled"));
    QVERIFY(enabled.contains(QStringLiteral("pushButtonProg")));
    QVERIFY(enabled.contains(QStringLiteral("pushButtonFreeRun")));
}

void TestProgram::printsAndExits_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    // Joined by the compiler, so VANTREL_VERSION must be a string literal. The whole output is
    // compared, newline included.
    const QString version = QStringLiteral("vantrel " VANTREL_VERSION "\n");
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << version;
    QTest::newRow("-v") << QStringList{QStringLiteral("-v")} << version;
    QTest::newRow("-V, as vantrel-cli") << QStringList{QStringLiteral("-V")} << version;
    // Qt's options are QApplication's, which is never made here.
    QTest::newRow("Qt's -platform before --version")
        << QStringList{QStringLiteral("-platform"), QStringLiteral("offscreen"),
                       QStringLiteral("--version")}
        << version;
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << "Usage: ";
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << "Usage: ";
    QTest::newRow("Qt's -style before -h")
        << QStringList{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-h")}
        << "Usage: ";
}

void TestProgram::printsAndExits()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    // No display at all: printing needs none.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // An inherited "offscreen" would hide a need for a display, so this goes too.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTREL_BINARY), args);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    // The expected text picks the check: help is matched by its start and its "[file]" argument, a
    // version by the whole output.
    if (expected.startsWith(QLatin1String("Usage")))
        QVERIFY2(out.startsWith(expected) && out.contains(QStringLiteral("[file]")),
                 qPrintable(out));
    else
        QCOMPARE(out, expected);
}

// The test needs no GUI application of its own: the windows belong to the child process.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
