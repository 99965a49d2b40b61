// SPDX-License-Identifier: MIT
// vantrel-cli against the virtual bootloader for each case of devicecases.txt: its lines and exit
// status, and the image the board holds. The same table runs under Wine against the stand-in
// libusb (windows/test_device.sh), so both platforms are held to the same lines.
#include "cliprocess.h"
#include "devicerecord.h"
#include "testdata.h"

#include <QFile>
#include <QRegularExpression>

namespace {

struct DeviceCase
{
    QString settings;
    QStringList args;
    int status = -1;
    QString image;
    QStringList out;
    QStringList err;
};

} // namespace
Q_DECLARE_METATYPE(DeviceCase)

namespace {

// The time an upload took is the one thing that differs from run to run.
QStringList withoutTimes(QStringList lines)
{
    return lines.replaceInStrings(QRegularExpression(QStringLiteral(" in [0-9.]+ s")),
                                  QStringLiteral(" in T s"));
}

// The board's image as the accepted reports wrote it, cut to `size`: the rest of the last block
// is the 0xFF of unwritten flash.
QByteArray writtenImage(const VirtualBootloader &vdev, int size)
{
    QByteArray image;
    for (const QByteArray &report : receivedData(vdev, true))
        if (!(quint8(report[0]) == 0xFF && quint8(report[1]) == 0xFF))
            image += report.mid(2);
    return image.left(size);
}

} // namespace

class TestDeviceCases : public QObject
{
    Q_OBJECT

private slots:
    void sameLinesEverywhere_data();
    void sameLinesEverywhere();
};

void TestDeviceCases::sameLinesEverywhere_data()
{
    QTest::addColumn<DeviceCase>("c");
    QFile file(QStringLiteral(VANTREL_DEVICE_CASES));
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QString name;
    DeviceCase c;
    auto add = [&] {
        if (!name.isEmpty())
            QTest::newRow(qPrintable(name)) << c;
    };
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('#')) || line.isEmpty())
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            add();
            name = line.mid(1, line.size() - 2);
            c = DeviceCase();
            continue;
        }
        const QString key = line.section(QLatin1Char(' '), 0, 0);
        const QString value = line.section(QLatin1Char(' '), 1);
        if (key == QLatin1String("device"))
            c.settings = value;
        else if (key == QLatin1String("run"))
            c.args = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        else if (key == QLatin1String("status"))
            c.status = value.toInt();
        else if (key == QLatin1String("image"))
            c.image = value;
        else if (key == QLatin1String("out"))
            c.out << value;
        else if (key == QLatin1String("err"))
            c.err << value;
        else
            QFAIL(qPrintable(QStringLiteral("devicecases.txt: unknown line '%1'").arg(line)));
    }
    add();
}

void TestDeviceCases::sameLinesEverywhere()
{
    QFETCH(DeviceCase, c);
    VirtualBootloader vdev;
    vdev.addDevices(c.settings);
    Cli cli;
    cli.setWorkingDirectory(dataPath(QString()));
    cli.launch(c.args);
    QCOMPARE(cli.finish(), c.status);
    QCOMPARE(withoutTimes(cli.outLines()), c.out);
    QCOMPARE(withoutTimes(cli.errLines()), c.err);
    if (!c.image.isEmpty()) {
        const QByteArray image = dataFile(c.image);
        QCOMPARE(writtenImage(vdev, image.size()), image);
    }
}

QTEST_MAIN(TestDeviceCases)
#include "tst_devicecases.moc"
