// SPDX-License-Identifier: MIT
// The window as assistive technology sees it, through Qt's accessibility interfaces in process:
// names, roles and descriptions, Auto Upload's checked state, the progress value, and which
// console lines are announced.
#include "hexfiles.h"
#include "windowdevice.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>

namespace {
// Finds a widget by its object name anywhere below the window and asks Qt for its accessible
// interface. Null when no widget has that name. Qt owns the interface, so callers must not delete
// it.
QAccessibleInterface *accessible(const Vantrel &window, const QString &objectName)
{
    auto *widget = window.findChild<QWidget *>(objectName);
    return widget ? QAccessible::queryAccessibleInterface(widget) : nullptr;
}
} // namespace

// Each test drives a real window over a virtual bootloader and then reads the result back through
// the accessible interfaces, so a widget's own state and what Qt reports for it are checked
// together. Tests that need firmware go through loadFile first.
class TestAccessibility : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each data row, so no row sees the console lines, armed
    // state or faults left by another.
    void init() { f = std::make_unique<WindowOnDevice>(); }
    void cleanup() { f.reset(); }

    void namesAndRoles_data();
    void namesAndRoles();
    void autoUploadIsCheckedWhileArmed();
    void progressValueAndOutcome();
    void failureLinesAreAnnounced_data();
    void failureLinesAreAnnounced();

private:
    QString loadFile(const QByteArray &image);

    // Shared by all rows, unlike the window: loadFile writes the same name in it each time.
    QTemporaryDir dir;
    std::unique_ptr<WindowOnDevice> f;
};

// Returns the path once the window has taken the file, or an empty string when writing or loading
// failed, which callers test with isEmpty().
QString TestAccessibility::loadFile(const QByteArray &image)
{
    const QString path = dir.filePath(QStringLiteral("blink.hex"));
    QFile file(path);
    // Truncating matters because the path is reused: the tail of a longer earlier image would
    // otherwise stay behind the new text.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(hexText(image)) < 0)
        return QString();
    // Closing flushes QFile's buffer, so the window reads the whole text.
    file.close();
    return f->window->loadHexFile(path) == 0 ? path : QString();
}

void TestAccessibility::namesAndRoles_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QAccessible::Role>("role");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("describes"); // a word the plain-text description holds
    QTest::newRow("open") << "pushButtonFile" << QAccessible::Button << "Open hex"
                          << "Ctrl+O";
    QTest::newRow("upload") << "pushButtonProg" << QAccessible::Button << "Upload"
                            << "Ctrl+U";
    // The role is CheckBox, not Button, so that a reader also tells whether it is on.
    QTest::newRow("auto upload") << "pushButtonFreeRun" << QAccessible::CheckBox << "Auto Upload"
                                 << "Ctrl+Shift+A";
    QTest::newRow("console") << "textEditConsole" << QAccessible::EditableText << "Console"
                             << "Messages";
    QTest::newRow("progress") << "progressBar" << QAccessible::ProgressBar << "Upload progress"
                              << "upload";
    QTest::newRow("splash") << "labelImage" << QAccessible::Graphic << "Morwick Vantrel"
                            << "bootloader";
}

void TestAccessibility::namesAndRoles()
{
    QFETCH(QString, object);
    QFETCH(QAccessible::Role, role);
    QFETCH(QString, name);
    QFETCH(QString, describes);
    QAccessibleInterface *iface = accessible(*f->window, object);
    // Stops the row here if the object was renamed or is missing, before the null pointer is used.
    QVERIFY(iface);
    QCOMPARE(iface->role(), role);
    QCOMPARE(iface->text(QAccessible::Name), name);
    const QString description = iface->text(QAccessible::Description);
    QVERIFY2(description.contains(describes), qPrintable(description));
    // Plain text: a screen reader would read out tags.
    QVERIFY2(!description.contains(QLatin1Char('<')), qPrintable(description));
}

void TestAccessibility::autoUploadIsCheckedWhileArmed()
{
    QVERIFY(!loadFile(rampImage(100)).isEmpty());
    QAccessibleInterface *iface = accessible(*f->window, QStringLiteral("pushButtonFreeRun"));
    QVERIFY(iface->state().checkable);
    QVERIFY(!iface->state().checked);
    // Three clicks arm, disarm and arm again, so a state that only ever turns on would fail at the
    // second.
    for (bool armed : {true, false, true}) {
        f->click("pushButtonFreeRun");
        // The cast is needed because checked is a bit-field, which QCOMPARE cannot take as a bool
        // by itself.
        QCOMPARE(bool(iface->state().checked), armed);
    }
}

void TestAccessibility::progressValueAndOutcome()
{
    QVERIFY(!loadFile(rampImage(5000)).isEmpty());
    QVERIFY(f->tick());
    QAccessibleInterface *iface = accessible(*f->window, QStringLiteral("progressBar"));
    QAccessibleValueInterface *value = iface->valueInterface();
    QVERIFY(value);
    QCOMPARE(value->currentValue().toInt(), 0);
    QCOMPARE(value->maximumValue().toInt(), 100);

    // Faults count blocks from 0 and messages from 1, so 5 here reads as "block 6 of 20" below.
    f->vdev->setFault(5, VirtualBootloader::Fault::Stall);
    f->click("pushButtonProg");
    QVERIFY(f->waitForUploadEnd());
    // No exact percentage is fixed: the bar must stay between its ends after a failure, neither
    // reset nor filled.
    const int reached = f->window->findChild<QProgressBar *>()->value();
    QVERIFY(reached > 0 && reached < 100);
    // The interface fetched before the upload is read again, so it must follow the bar rather than
    // hold the old 0.
    QCOMPARE(value->currentValue().toInt(), reached);
    // Where it stopped, and what to do about it.
    QCOMPARE(f->window->findChild<QProgressBar *>()->text(),
             QStringLiteral("Failed at block 6 of 20"));
    QCOMPARE(iface->text(QAccessible::Description),
             QStringLiteral("Upload failed at block 6 of 20, the application was not started: put "
                            "the board into its bootloader again (usually: press reset) and upload "
                            "again; if it fails again, try another cable or port"));
}

void TestAccessibility::failureLinesAreAnnounced_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("line"); // the last line announced; empty: none at all
    QTest::newRow("failed block")
        << "stall"
        << "Upload failed at block 4 of 20, the application was not started: put the board into "
           "its bootloader again (usually: press reset) and upload again; if it fails again, try "
           "another cable or port";
    // Only the start report fails here, after the blocks were sent, hence a warning and not a
    // failed upload.
    QTest::newRow("start refused") << "start"
                                   << "WARNING[LIBUSB_ERROR_PIPE]: the device refused the start "
                                      "report, the application may not have started";
    QTest::newRow("no board") << "gone"
                              << "No board is attached: no 03EB:2067 device in its bootloader "
                                 "was found; put the board into its bootloader (usually: press "
                                 "reset) and check the cable";
    QTest::newRow("went well") << "none" << QString();
}

void TestAccessibility::failureLinesAreAnnounced()
{
    // A notification shown with the line as its name: screen readers read one out wherever the
    // focus is, where text added to an unfocused console goes unsaid. Errors and warnings are
    // announced as the core ranks them, from the device's own faults.
    QFETCH(QString, fault);
    QFETCH(QString, line);
    // Searches the console's children afresh on each call, as the notification may appear between
    // calls. Null means that nothing has been announced.
    const auto notice = [this]() -> QAccessibleInterface * {
        QAccessibleInterface *console = accessible(*f->window, QStringLiteral("textEditConsole"));
        for (int i = 0; i < console->childCount(); ++i) {
            if (console->child(i)->role() == QAccessible::Notification)
                return console->child(i);
        }
        return nullptr;
    };
    f->window->show();
    // The window must really be on screen, or the visibility check at the end would mean nothing.
    QVERIFY(QTest::qWaitForWindowExposed(f->window.get()));
    QVERIFY(f->window->loadHexFile(loadFile(rampImage(5000))) == 0);
    QVERIFY(f->tick());
    QVERIFY(!notice()); // "Found USB Device!" and the file's lines are news, not failures
    // Faults are set only after the tick, so the board has been found before it fails or leaves.
    // "none" matches no branch and the upload goes through.
    if (fault == QLatin1String("stall"))
        f->vdev->setFault(3, VirtualBootloader::Fault::Stall);
    else if (fault == QLatin1String("start"))
        f->vdev->setFault(VirtualBootloader::StartReport, VirtualBootloader::Fault::Stall);
    else if (fault == QLatin1String("gone"))
        f->vdev->unplug();
    f->click("pushButtonProg");
    QVERIFY(f->waitForUploadEnd());
    // Checks both ways: a failure must be announced, and a good upload must not be.
    QCOMPARE(notice() != nullptr, !line.isEmpty());
    // With no notification there is nothing to read, and the calls below would use a null pointer.
    if (line.isEmpty())
        return;
    QCOMPARE(notice()->text(QAccessible::Name), line);
    QVERIFY(!notice()->state().invisible);
}

// Real widgets need the QApplication that QTEST_MAIN creates; a guiless main would not do.
QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
