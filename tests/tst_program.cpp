// The real program, started as a user would, with libusb's start and end observed.
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void libusbFailureShowsBoxAndExitsMinusOne();
    void normalCloseReturnsZeroAndEndsContextOnce();

private:
    QMap<QString, QString> run(const QByteArray &mode, int *exitCode);
};

QMap<QString, QString> TestProgram::run(const QByteArray &mode, int *exitCode)
{
    QTemporaryDir dir;
    const QString reportPath = dir.filePath(QStringLiteral("report"));
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VANTREL_SHIM));
    env.insert(QStringLiteral("VANTREL_SHIM_MODE"), QString::fromLatin1(mode));
    env.insert(QStringLiteral("VANTREL_SHIM_REPORT"), reportPath);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(VANTREL_BINARY), QStringList());
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
    }
    *exitCode = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1000;

    QMap<QString, QString> values;
    QFile file(reportPath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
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
    QCOMPARE(box.value(QStringLiteral("icon")), QString::number(QMessageBox::Information));
    QCOMPARE(box.value(QStringLiteral("buttons")), QString::number(QMessageBox::Ok));
    QCOMPARE(box.value(QStringLiteral("parent")), QStringLiteral("Vantrel"));
    QCOMPARE(box.value(QStringLiteral("parentVisible")), QStringLiteral("0"));
    QVERIFY(!box.contains(QStringLiteral("liveContexts")));
}

void TestProgram::normalCloseReturnsZeroAndEndsContextOnce()
{
    int exitCode = -1;
    const auto result = run("close", &exitCode);
    QCOMPARE(exitCode, 0);
    QCOMPARE(result.value(QStringLiteral("liveContexts")), QStringLiteral("0"));
    QCOMPARE(result.value(QStringLiteral("badExits")), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
