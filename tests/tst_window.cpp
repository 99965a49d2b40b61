// SPDX-License-Identifier: MIT
// The main window: its form, resources, start-up lines, console and teardown.
#include "exitcounter.h"
#include "window/buttons.h"
#include "window/elidedlabel.h"
#include "window/images.h"
#include "windowview.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QMenuBar>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

namespace {
// PNG colour type and bit depth from the IHDR chunk: 6 and 8 mean 8-bit RGBA.
QPair<int, int> pngColourTypeAndDepth(const QByteArray &png)
{
    // The last byte read is at index 25, so 26 bytes are the least that will do. Anything shorter
    // or without the PNG signature gives {-1, -1}, a pair no real header byte can equal, so a
    // comparison with it fails instead of reading past the end.
    if (!png.startsWith("\x89PNG\r\n\x1a\n") || png.size() < 26)
        return {-1, -1};
    // The eight signature bytes, the chunk's length and type and the two 4-byte dimensions take up
    // bytes 0 to 23, so the depth is at 24 and the colour type at 25. The pair holds them the
    // other way round from the file.
    return {quint8(png.at(25)), quint8(png.at(24))};
}

// A path that cannot be opened gives an empty array, the same as an empty file.
// pngColourTypeAndDepth() turns that into {-1, -1}; le16() and le32() have no such check and need
// their bytes to be there.
QByteArray readResource(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint16 le16(const QByteArray &b, int at)
{
    // char may be signed, so each byte goes through quint8 first; otherwise a byte of 0x80 or more
    // would spread its sign over the upper bits. The bytes 20 00 (hex) give 0x20, which is 32.
    return quint16(quint8(b.at(at)) | quint8(b.at(at + 1)) << 8);
}
quint32 le32(const QByteArray &b, int at)
{
    // The upper half is widened to quint32 before the shift, since a quint16 would be promoted to
    // int and a value of 0x8000 or more would reach its sign bit. The bytes 16 00 01 00 (hex) give
    // 0x00010016.
    return le16(b, at) | quint32(le16(b, at + 2)) << 16;
}
} // namespace

// Qt Test runs each private slot as a test, in the order declared, except init(), cleanup() and
// the _data() slots, which supply rows. init() and cleanup() run around every row as well as every
// plain test, so each starts with a new window and nothing written to one console reaches the
// next.
class TestWindow : public QObject
{
    Q_OBJECT

private slots:
    // The wait lets the start-up lines reach the console before a test looks at it. Several tests
    // rely on there being exactly four of them. If the wait fails, Qt Test does not go on to the
    // test body.
    void init()
    {
        window.reset(new Vantrel);
        QVERIFY(waitForStartup(*window));
    }
    void cleanup() { window.reset(); }

    void windowIsFixedSizeAndTitled();
    void slotsAreTheWindowsPrivateOnes();
    void widgetTree_data();
    void widgetTree();
    void buttons_data();
    void buttons();
    void buttonsSideBySide();
    void focusFrameOnEveryButton();
    void splashLabel();
    void consoleAndProgress();
    void startupLines();
    void writeLineAddsOneParagraph_data();
    void writeLineAddsOneParagraph();
    void resourcePngs_data();
    void resourcePngs();
    void windowIconHoldsFiveSizes();
    void rawPixelsAreThePngs_data();
    void rawPixelsAreThePngs();
    void twiceThePixelsAtRatioTwo_data();
    void twiceThePixelsAtRatioTwo();
    void consoleKeepsTheLastLines();
    void consoleFollowsNewLinesUnlessScrolledUp();
    void consoleCaretMovesFromTheKeyboard();
    void statusKeepsTheStateWhole();
    void fileNameGivesWay_data();
    void fileNameGivesWay();
    void pairGivesTheDevicePartWayBeforeTheName();
    void darkPaletteGetsLightIcons();
    void disabledIconsAreGreyed();
    void closeReturnsZeroAndEndsContextOnce();

private:
    // Owns the window under test. reset(new Vantrel) builds the new window before the old one is
    // deleted, so a test that must not have both alive calls reset() on its own first. A test may
    // leave this null, as cleanup() then has nothing to delete.
    QScopedPointer<Vantrel> window;
};

void TestWindow::windowIsFixedSizeAndTitled()
{
    QCOMPARE(window->size(), QSize(400, 335));
    // Equal minimum and maximum sizes are what keep the user and the layout from resizing the
    // window; size() alone would only show how it started.
    QCOMPARE(window->minimumSize(), QSize(400, 335));
    QCOMPARE(window->maximumSize(), QSize(400, 335));
    QCOMPARE(window->windowTitle(), QStringLiteral("Morwick Vantrel"));
    QCOMPARE(window->objectName(), QStringLiteral("Vantrel"));
    QCOMPARE(window->metaObject()->className(), "Vantrel");
    QVERIFY(!window->windowIcon().isNull());
    // The children are searched because QMainWindow::menuBar() creates a menu bar when there is
    // none, so asking for it would make the very thing that must be absent.
    QVERIFY(window->findChildren<QMenuBar *>().isEmpty());
    QVERIFY(window->findChildren<QToolBar *>().isEmpty());
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

void TestWindow::slotsAreTheWindowsPrivateOnes()
{
    const QMetaObject *meta = window->metaObject();
    QStringList names;
    // Starting at methodOffset() leaves out what the base classes declare. Signals and invokable
    // methods are listed here too, so adding one to the window fails the type check below, and a
    // public or protected slot fails the access check.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        QCOMPARE(m.methodType(), QMetaMethod::Slot);
        QCOMPARE(m.access(), QMetaMethod::Private);
        names << QString::fromLatin1(m.methodSignature());
    }
    // The order is that of declaration in the window's class, and signatures carry types without
    // argument names. Adding, renaming or moving a slot means changing this list. The
    // on_object_signal names follow the pattern QMetaObject::connectSlotsByName() looks for, so
    // there the object's name is part of the slot's.
    const QStringList expected{
        QStringLiteral("on_pushButtonFile_clicked()"),
        QStringLiteral("on_pushButtonProg_clicked()"),
        QStringLiteral("on_pushButtonFreeRun_clicked()"),
        QStringLiteral("on_Vantrel_destroyed()"),
        QStringLiteral("slotPresence(PresenceChange)"),
        QStringLiteral("slotProbed(Presence)"),
        QStringLiteral("slotUploadStarted(UploadKind,int)"),
        QStringLiteral("slotUploadFinished(UploadOutcome)"),
        QStringLiteral("slotAutoEvent(AutoEvent)"),
    };
    QCOMPARE(names, expected);
}

void TestWindow::widgetTree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");

    const QString central = QStringLiteral("centralWidget");
    const QString layout = QStringLiteral("layoutWidget");
    QTest::newRow("open button") << "pushButtonFile"
                                 << "QPushButton" << central << QRect(0, 0, 32, 32);
    QTest::newRow("upload button") << "pushButtonProg"
                                   << "QPushButton" << central << QRect(32, 0, 32, 32);
    QTest::newRow("auto button") << "pushButtonFreeRun"
                                 << "QPushButton" << central << QRect(64, 0, 32, 32);
    QTest::newRow("splash") << "labelImage"
                            << "QLabel" << central << QRect(0, 40, 401, 101);
    QTest::newRow("layout") << "layoutWidget"
                            << "QWidget" << central << QRect(0, 140, 401, 171);
    // The console and the progress bar get their places from the layout, so they carry a null
    // rectangle, which makes widgetTree() skip the geometry check.
    QTest::newRow("console") << "textEditConsole"
                             << "QTextEdit" << layout << QRect();
    QTest::newRow("progress") << "progressBar"
                              << "QProgressBar" << layout << QRect();
}

void TestWindow::widgetTree()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);

    auto *widget = window->findChild<QWidget *>(name);
    QVERIFY(widget);
    // This compares the exact class name, so a subclass with its own Q_OBJECT fails here even
    // though findChild<QWidget *>() would find it.
    QCOMPARE(widget->metaObject()->className(), className.toLatin1());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
}

void TestWindow::buttons_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("tip");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<QString>("does"); // what the tool tip says it does
    QTest::addColumn<QString>("whyDisabled");
    // Both upload buttons wait for the same thing, a loaded file, whereas the open button waits
    // for a board.
    const QString untilLoaded =
        QStringLiteral("Available once a firmware file (Intel HEX, ELF or raw binary) has loaded.");
    QTest::newRow("open") << "pushButtonFile"
                          << "Open hex" << QKeySequence(QStringLiteral("Ctrl+O"))
                          << "Opens a firmware file to upload: Intel HEX, ELF or raw binary (.bin)."
                          << "Available once a board in its bootloader has been seen.";
    QTest::newRow("upload") << "pushButtonProg"
                            << "Upload" << QKeySequence(QStringLiteral("Ctrl+U"))
                            << "Uploads the loaded image to the board and starts it."
                            << untilLoaded;
    QTest::newRow("auto upload")
        << "pushButtonFreeRun"
        << "Auto Upload" << QKeySequence(QStringLiteral("Ctrl+Shift+A"))
        << "While on, each board that arrives in its bootloader is sent the file, and a waiting "
           "board is sent it again when it changes."
        << untilLoaded;
}

// Each button is checked twice: disabled, as it is after start-up, and then enabled. Its tool tip
// and its accessible description must both carry the reason in the first state and drop it in the
// second.
void TestWindow::buttons()
{
    QFETCH(QString, name);
    QFETCH(QString, tip);
    QFETCH(QKeySequence, shortcut);
    QFETCH(QString, does);
    QFETCH(QString, whyDisabled);

    auto *button = window->findChild<QPushButton *>(name);
    QVERIFY(button);
    QVERIFY(!button->isEnabled());
    QVERIFY(button->isFlat());
    QVERIFY(!button->isDefault());
    QVERIFY(button->text().isEmpty());
    QVERIFY(!button->icon().isNull());
    QCOMPARE(button->iconSize(), QSize(32, 32));
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(button->shortcut(), shortcut);
    // The form's rich-text tool tip, with the shortcut named, what the button does and why it is
    // disabled.
    const QString keys = shortcut.toString(QKeySequence::NativeText);
    // The shortcut is written in the platform's native form, so the expected text differs between
    // systems. Giving arg() all four strings at once fills the places in one pass, so a percent
    // sign in one of them would not be taken for another place.
    QCOMPARE(button->toolTip(), QStringLiteral("<html><head/><body><p>%1 (%2)</p><p>%3</p><p>%4</p>"
                                               "</body></html>")
                                    .arg(tip, keys, does, whyDisabled));
    QCOMPARE(button->accessibleName(), tip);
    // Screen readers get plain text, never the tool tip's HTML.
    QVERIFY(!button->accessibleDescription().contains(QLatin1Char('<')));
    QVERIFY(button->accessibleDescription().contains(keys));
    // The reason has to come last, so a screen reader says what the button does before why it
    // cannot be used.
    QVERIFY(button->accessibleDescription().endsWith(whyDisabled));

    button->setEnabled(true); // as a probe or a load would: the reason goes
    // There is no return to the event loop between enabling and this check, so the text has to
    // change within setEnabled() itself, not in a queued call.
    QCOMPARE(button->toolTip(),
             QStringLiteral("<html><head/><body><p>%1 (%2)</p><p>%3</p></body></html>")
                 .arg(tip, keys, does));
    QVERIFY(!button->accessibleDescription().contains(whyDisabled));
}

void TestWindow::buttonsSideBySide()
{
    // A null rectangle intersects nothing, so the first button passes. The rectangle then grows to
    // cover the buttons seen so far: after two of them it is 64 by 32 at the origin, and the third
    // starts at x = 64, just outside it.
    QRect taken;
    for (const char *name : {"pushButtonFile", "pushButtonProg", "pushButtonFreeRun"}) {
        const QRect geometry =
            window->findChild<QPushButton *>(QString::fromLatin1(name))->geometry();
        QVERIFY2(!taken.intersects(geometry), name);
        taken |= geometry;
    }
}

void TestWindow::focusFrameOnEveryButton()
{
    // Flat buttons draw no focus frame in most styles: one is drawn on top, and Auto Upload's
    // own style sheet keeps it whether armed or not.
    const QString frame = QStringLiteral("QPushButton:focus { border: 2px solid");
    // The text looked for stops after "solid", so the colour of the frame can change without
    // touching this test.
    QVERIFY(window->centralWidget()->styleSheet().contains(frame));
    QVERIFY(window->findChild<QPushButton *>(QStringLiteral("pushButtonFreeRun"))
                ->styleSheet()
                .isEmpty());
    for (bool armed : {true, false})
        QVERIFY(buttons::autoUploadSheet(armed).contains(frame));

    // And it shows: a focused button looks different from the same button without focus.
    window->show();
    // A widget reports focus only while its window is active, so being exposed on the screen is
    // not enough here.
    QVERIFY(QTest::qWaitForWindowActive(window.data()));
    auto *button = window->findChild<QPushButton *>(QStringLiteral("pushButtonFile"));
    // A disabled button cannot take focus. Enabling it before the first grab also leaves focus as
    // the only difference between the two pictures.
    button->setEnabled(true);
    const QImage plain = button->grab().toImage();
    button->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(button->hasFocus());
    QVERIFY(button->grab().toImage() != plain);
}

void TestWindow::splashLabel()
{
    auto *label = window->findChild<QLabel *>(QStringLiteral("labelImage"));
    // A pixmap's size() counts device pixels, so 401 by 101 is the picture for a ratio of 1. It
    // matches the label's geometry exactly, which is why no scaling of the contents is needed.
    QCOMPARE(label->pixmap(Qt::ReturnByValue).size(), QSize(401, 101));
    QVERIFY(!label->hasScaledContents());
    QCOMPARE(label->frameShape(), QFrame::StyledPanel);
    QCOMPARE(label->indent(), 1);
    QVERIFY(label->text().isEmpty());

    // Stacking, bottom to top, as the children of the central widget are ordered.
    QStringList order;
    // Later children are drawn over earlier ones. This matters where the two wide widgets meet:
    // the splash covers rows 40 to 140 and layoutWidget starts at row 140, so they share one row
    // and the splash, being last, wins it.
    for (QObject *child : window->centralWidget()->children())
        order << child->objectName();
    QCOMPARE(order,
             (QStringList{QStringLiteral("layoutWidget"), QStringLiteral("pushButtonFile"),
                          QStringLiteral("pushButtonProg"), QStringLiteral("pushButtonFreeRun"),
                          QStringLiteral("labelImage")}));
}

void TestWindow::consoleAndProgress()
{
    auto *console = window->findChild<QTextEdit *>(QStringLiteral("textEditConsole"));
    QVERIFY(console->isReadOnly());
    QVERIFY(console->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(!(console->textInteractionFlags() & Qt::TextEditable));

    auto *progress = window->findChild<QProgressBar *>(QStringLiteral("progressBar"));
    QCOMPARE(progress->value(), 0);
    QCOMPARE(progress->minimum(), 0);
    QCOMPARE(progress->maximum(), 100);
    QVERIFY(!progress->isTextVisible());                // no "0%" before an upload has begun
    QVERIFY(!window->statusBar()->isSizeGripEnabled()); // the window's size is fixed

    // A layout is a QObject child of the widget it manages, so findChild() reaches it by its
    // object name just as it does a widget.
    auto *layout = window->findChild<QVBoxLayout *>(QStringLiteral("verticalLayout"));
    QCOMPARE(layout->spacing(), 6);
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(layout->itemAt(0)->widget(), console);
    QCOMPARE(layout->itemAt(1)->widget(), progress);
}

void TestWindow::startupLines()
{
    // Other tests build on this count: an opened file's first line is expected at index 4, and the
    // last paragraph of an untouched console is number 3.
    const QStringList lines = consoleLines(*window);
    QCOMPARE(lines.size(), 4);
    // The version is joined to the text by the compiler, so the macro has to expand to a string
    // literal.
    QCOMPARE(lines.at(0), QStringLiteral("Morwick Vantrel version " VANTREL_VERSION));
    QVERIFY2(lines.at(1).contains(QLatin1Char('@')), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QStringLiteral("Starting libusb..."));
    QCOMPARE(lines.at(3), QStringLiteral("libusb started"));
}

void TestWindow::writeLineAddsOneParagraph_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("plain") << "Found USB Device!"
                           << "Found USB Device!";
    QTest::newRow("brackets kept") << "ERROR[LIBUSB_ERROR_PIPE]: Could not write block [3]"
                                   << "ERROR[LIBUSB_ERROR_PIPE]: Could not write block [3]";
}

void TestWindow::writeLineAddsOneParagraph()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    auto *console = window->findChild<QTextEdit *>(QStringLiteral("textEditConsole"));
    // Blocks are paragraphs, not rows on the screen, so a line that wraps still counts as one, and
    // an empty line has to add one too. The check depends on the console being far below the 10000
    // lines it keeps, as the count stops growing there.
    const int before = console->document()->blockCount();
    writeLine(*window, line);
    QCOMPARE(console->document()->blockCount(), before + 1);
    QCOMPARE(consoleLines(*window).constLast(), shown);
}

void TestWindow::resourcePngs_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QSize>("size");
    QTest::newRow("open") << ":/images/open.png" << QSize(32, 32);
    QTest::newRow("program") << ":/images/program.png" << QSize(32, 32);
    QTest::newRow("freerun") << ":/images/freerun.png" << QSize(32, 32);
    QTest::newRow("splash") << ":/images/splash.png" << QSize(401, 101);
    QTest::newRow("open, twice") << ":/images/open@2x.png" << QSize(64, 64);
    QTest::newRow("program, twice") << ":/images/program@2x.png" << QSize(64, 64);
    QTest::newRow("freerun, twice") << ":/images/freerun@2x.png" << QSize(64, 64);
    QTest::newRow("splash, twice") << ":/images/splash@2x.png" << QSize(802, 202);
}

void TestWindow::resourcePngs()
{
    QFETCH(QString, path);
    QFETCH(QSize, size);
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("png"));
    QCOMPARE(reader.size(), size);
    const QImage image = reader.read();
    QVERIFY(!image.isNull());
    QVERIFY(image.hasAlphaChannel());
    // An image with a palette can have transparency as well and would pass the alpha check above,
    // so the file's own header is read to insist on 8-bit RGBA.
    QCOMPARE(pngColourTypeAndDepth(readResource(path)), qMakePair(6, 8));
}

void TestWindow::windowIconHoldsFiveSizes()
{
    const QString path = QStringLiteral(":/images/bolt_icon_small.ico");
    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 5);
    QList<int> sides;
    for (int i = 0; i < reader.imageCount(); ++i) {
        // Each size is a separate image in the file, and the reader has to be moved to it before
        // read() and its result can be relied on.
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), image.height());
        sides << image.width();
    }
    // The order of the sizes within the file does not matter; only the set does. A size present
    // twice would still fail.
    std::sort(sides.begin(), sides.end());
    QCOMPARE(sides, (QList<int>{16, 32, 48, 64, 128}));

    // Every entry is 32 bits per pixel, as a bitmap entry or as embedded 8-bit RGBA PNG.
    const QByteArray ico = readResource(path);
    // The header is 6 bytes, with the type at 2 (1 means an icon) and the number of entries at 4.
    // Each entry takes 16 bytes and holds its data's length at 8 and its offset in the file at 12.
    // For the second entry, i = 1, that is entry = 22, the length at 30 and the offset at 34.
    QCOMPARE(le16(ico, 2), quint16(1));
    for (int i = 0; i < le16(ico, 4); ++i) {
        const int entry = 6 + 16 * i;
        const QByteArray data = ico.mid(int(le32(ico, entry + 12)), int(le32(ico, entry + 8)));
        // The two kinds of entry keep their depth in different places, so the data's first bytes
        // decide which header is read.
        if (data.startsWith("\x89PNG"))
            QCOMPARE(pngColourTypeAndDepth(data), qMakePair(6, 8));
        else
            QCOMPARE(le16(data, 14), quint16(32)); // BITMAPINFOHEADER.biBitCount
    }
}

void TestWindow::rawPixelsAreThePngs_data()
{
    // Each name is used both for the resource's path and as the argument to buttonIcon().
    // twiceThePixelsAtRatioTwo() takes the same rows, so a name added here needs an @2x picture as
    // well as a plain one.
    QTest::addColumn<QString>("name");
    QTest::newRow("open") << "open";
    QTest::newRow("program") << "program";
    QTest::newRow("freerun") << "freerun";
    QTest::newRow("splash") << "splash";
    QTest::newRow("open, dark") << "open-dark";
    QTest::newRow("program, dark") << "program-dark";
    QTest::newRow("freerun, dark") << "freerun-dark";
}

void TestWindow::rawPixelsAreThePngs()
{
    // What the window shows at a ratio of 1 comes from the raw copy: it must not go stale.
    QFETCH(QString, name);
    const QImage png(QStringLiteral(":/images/%1.png").arg(name));
    QVERIFY(!png.isNull());
    const QImage shown =
        (name == QLatin1String("splash") ? splashPixmap(1.0)
                                         : buttonIcon(name, 1.0).pixmap(QSize(32, 32)))
            .toImage();
    QCOMPARE(shown.size(), png.size());
    // Images in different formats compare as unequal even when they look the same, so both are
    // brought to one format. With premultiplied alpha, a fully transparent pixel becomes zero
    // whatever colour was stored under it, so such hidden colours do not count.
    QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
             png.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestWindow::twiceThePixelsAtRatioTwo_data()
{
    rawPixelsAreThePngs_data();
}

void TestWindow::twiceThePixelsAtRatioTwo()
{
    // On a screen scaled 2x the window shows the pictures drawn at twice the pixels.
    QFETCH(QString, name);
    QImage png(QStringLiteral(":/images/%1@2x.png").arg(name));
    QPixmap shown;
    if (name == QLatin1String("splash")) {
        shown = splashPixmap(2.0);
        QCOMPARE(shown.devicePixelRatio(), 2.0); // drawn at 401x101 logical pixels
    } else {
        shown = buttonIcon(name, 2.0).pixmap(QSize(64, 64));
        // Qt gives an image read from a file whose name ends in @2x a ratio of 2. Both sides are
        // set to the same ratio here so that only the pixels are compared.
        png.setDevicePixelRatio(1.0); // an icon hands out plain pixmaps of the size asked for
    }
    QCOMPARE(shown.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
             png.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

void TestWindow::consoleKeepsTheLastLines()
{
    for (int i = 0; i < 10050; ++i)
        writeLine(*window, QStringLiteral("line %1").arg(i));
    const QStringList lines = consoleLines(*window);
    QCOMPARE(lines.size(), 10000);
    QCOMPARE(lines.constFirst(), QStringLiteral("line 50"));
    QCOMPARE(lines.constLast(), QStringLiteral("line 10049"));
}

void TestWindow::consoleFollowsNewLinesUnlessScrolledUp()
{
    // "vantrel FILE" with a path long enough to wrap: the file's lines are written as the
    // console is made, before it has its size; once laid out they wrap anew and the end moves
    // on without the view.
    QTemporaryDir dir;
    const QString folder =
        dir.filePath(QStringLiteral("projects/a-rather-long-project-name/firmware/build/release"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/blink-with-a-long-name.hex");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The first record holds four data bytes, 1 to 4, at address 0. Its checksum brings the sum of
    // all its bytes to zero modulo 256: 04 + 01 + 02 + 03 + 04 is 0E, and F2 completes it. The
    // second record ends the file.
    file.write(":0400000001020304F2\n:00000001FF\n");
    // Closing writes out what QFile still buffers, so the window reads a complete file.
    file.close();
    window.reset(new Vantrel);
    // The file is handed over before the window is shown and before start-up has finished, so that
    // its lines are in the console before the layout is settled.
    window->openFile(path);
    window->show();
    QVERIFY(waitForStartup(*window));
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    // Although openFile() was called before the wait, its first line must still come after the
    // four start-up lines, at index 4.
    QCOMPARE(consoleLines(*window).at(4), QStringLiteral("Opening filestream: ") + path);

    auto *console = window->findChild<QTextEdit *>(QStringLiteral("textEditConsole"));
    QScrollBar *bar = console->verticalScrollBar();
    // A bar with nothing to scroll has both its value and its maximum at 0, which would pass as
    // being at the end. Asking for a maximum above 0 makes sure the text really overflows the
    // view.
    const auto atEnd = [bar] { return bar->maximum() > 0 && bar->value() == bar->maximum(); };
    // The text is laid out and the bar's range updated as events are handled, so the position is
    // polled, not read once.
    QTRY_VERIFY(atEnd());
    for (int i = 0; i < 6; ++i) {
        writeLine(*window, QStringLiteral("Successfully parsed ") + path);
        QTRY_VERIFY2(
            atEnd(),
            qPrintable(
                QStringLiteral("line %1: %2 of %3").arg(i).arg(bar->value()).arg(bar->maximum())));
    }

    // Scrolled up to read: new lines do not pull the view away.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    for (int i = 0; i < 3; ++i)
        writeLine(*window, QStringLiteral("Found USB Device!"));
    QCOMPARE(bar->value(), 0);

    // Back at the end, it follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    writeLine(*window, QStringLiteral("Opening filestream: ") + path);
    QTRY_VERIFY(atEnd());
}

void TestWindow::consoleCaretMovesFromTheKeyboard()
{
    window->show();
    QVERIFY(QTest::qWaitForWindowActive(window.data()));
    auto *console = window->findChild<QTextEdit *>(QStringLiteral("textEditConsole"));
    QVERIFY(console->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    console->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(console->hasFocus());
    console->moveCursor(QTextCursor::Start);
    // Down moves by one row on the screen, so it reaches paragraph 1 only because the first
    // start-up line fits in one row.
    QTest::keyClick(console, Qt::Key_Down);
    QCOMPARE(console->textCursor().blockNumber(), 1);
    QTest::keyClick(console, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(console->textCursor().blockNumber(), 3);
    QCOMPARE(consoleLines(*window).size(), 4); // moving the caret never edits
    // A letter and a space are both typed because the count alone would miss text added to an
    // existing line; the last line, where the caret is, is compared as well.
    QTest::keyClick(console, Qt::Key_X);
    QTest::keyClick(console, Qt::Key_Space);
    QCOMPARE(consoleLines(*window).size(), 4);
    QCOMPARE(consoleLines(*window).constLast(), QStringLiteral("libusb started"));
}

void TestWindow::statusKeepsTheStateWhole()
{
    QTemporaryDir dir;
    const QString path =
        dir.filePath(QStringLiteral("blink-for-the-board-on-the-left-bench-release-build.hex"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(":0400000001020304F2\n:00000001FF\n");
    file.close();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    // Zero means that the file was loaded. It is loaded after the window is exposed, so the labels
    // are fitted to their real widths.
    QCOMPARE(window->loadHexFile(path), 0);

    auto *state = window->findChild<ElidedLabel *>(QStringLiteral("labelStatus"));
    auto *files = window->findChild<ElidedLabel *>(QStringLiteral("labelFile"));
    QTRY_VERIFY(files->width() > 0);
    // The state word stays whole; the device beside it may give way to the file...
    QCOMPARE(state->text(), QStringLiteral("Loaded, not uploaded \u00b7 No device"));
    // shownText() gives what would be drawn at a width, while text() keeps the whole string. The
    // width passed is that of the contents, which leaves out any margin or frame.
    const QString stateShown = state->shownText(state->contentsRect().width());
    QVERIFY2(stateShown.startsWith(QStringLiteral("Loaded, not uploaded")), qPrintable(stateShown));
    QVERIFY(state->fontMetrics().horizontalAdvance(stateShown) <= state->contentsRect().width());
    // ...and a name too long for any status bar gives way in its middle, last: Auto Upload's
    // state (its button shows it) and the size go first; its start and its extension stay.
    const QString shown = files->shownText(files->contentsRect().width());
    QVERIFY2(shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(shown.startsWith(QStringLiteral("blink-")), qPrintable(shown));
    QVERIFY2(shown.endsWith(QStringLiteral(".hex")), qPrintable(shown));
    QVERIFY(files->fontMetrics().horizontalAdvance(shown) <= files->contentsRect().width());
    QVERIFY(!state->geometry().intersects(files->geometry()));
    QCOMPARE(files->toolTip(), path);
    // The full text stays in the label however much of it is cut when drawn. The 4 B are the data
    // bytes in the record; the file itself is 32 bytes long.
    QCOMPARE(files->text(), QFileInfo(path).fileName() + QStringLiteral(" (4 B) | Auto off"));
}

void TestWindow::fileNameGivesWay_data()
{
    // Measuring a sample text makes the width follow whatever font is in use. A sample that ends
    // part way through a piece leaves too little room for it: "blink.hex (20000" is wider than the
    // name but narrower than name and size, so the size has to go.
    QTest::addColumn<QString>("fits");  // the width is that of this text
    QTest::addColumn<QString>("shown"); // a regular expression for what is drawn
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("room for all") << "blink.hex (20000 B) | Auto off"
                                  << "^blink\\.hex \\(20000 B\\) \\| Auto off$";
    QTest::newRow("Auto Upload's state goes first") << "blink.hex (20000 B) | Auto"
                                                    << "^blink\\.hex \\(20000 B\\)$";
    QTest::newRow("then the size") << "blink.hex (20000"
                                   << "^blink\\.hex$";
    // Only the outer letters and the ellipsis are asked for, since how many letters fit on each
    // side depends on the font.
    QTest::newRow("the name shortens last") << "bl" + ellipsis + "ex"
                                            << "^b.*" + ellipsis + ".*x$";
}

void TestWindow::fileNameGivesWay()
{
    // Beside a long state ("Upload failed at block 3 of 5") the file's label has little room:
    // what other controls show too goes first, and the file stays recognisable.
    QFETCH(QString, fits);
    QFETCH(QString, shown);
    ElidedLabel label;
    label.setText(QStringLiteral("blink.hex (20000 B) | Auto off"));
    label.setElidablePart(QStringLiteral("blink.hex"));
    // The parts are dropped in the order of this list, the first one first, and the elidable part
    // is shortened only once they are gone.
    label.setDroppableParts({QStringLiteral(" | Auto off"), QStringLiteral(" (20000 B)")});
    const int width = label.fontMetrics().horizontalAdvance(fits);
    const QString drawn = label.shownText(width);
    QVERIFY2(QRegularExpression(shown).match(drawn).hasMatch(), qPrintable(drawn));
    // Whatever was dropped or cut, the result must never be wider than the room it was given.
    QVERIFY(label.fontMetrics().horizontalAdvance(drawn) <= width);
}

void TestWindow::pairGivesTheDevicePartWayBeforeTheName()
{
    // The status bar after an upload, with a long file name: there is room for the state word
    // and the whole name once the device part beside the state gives way. The name is not cut
    // beside an empty gap, and the device part does not stay while the name is cut.
    ElidedLabel *state = new ElidedLabel;
    ElidedLabel *file = new ElidedLabel;
    ElidedPair pair(state, file);
    const QString dot = QStringLiteral(" \u00b7 Device ready");
    state->setText(QStringLiteral("Upload done") + dot);
    state->setDroppableParts({dot});
    const QString name = QStringLiteral("motor_controller_atmega32u4.hex");
    file->setText(name + QStringLiteral(" (17730 B) | Auto off"));
    file->setElidablePart(name);
    file->setDroppableParts({QStringLiteral(" | Auto off"), QStringLiteral(" (17730 B)")});
    file->setMinimumCap(80); // far less than the name needs
    const QFontMetrics metrics = state->fontMetrics();
    // The room is the state word and the whole name plus half the device part and 12 pixels. That
    // is too little to keep the device part beside an uncut name, yet more than enough without it,
    // so only one outcome is right.
    const int room = metrics.horizontalAdvance(QStringLiteral("Upload done")) +
                     metrics.horizontalAdvance(name) + metrics.horizontalAdvance(dot) / 2 + 12;
    pair.resize(room, 20);
    // fit() is called directly, so the labels have their new widths at once and no event has to be
    // handled before they are read.
    pair.fit();
    QCOMPARE(file->shownText(file->contentsRect().width()), name);
    QCOMPARE(state->shownText(state->contentsRect().width()), QStringLiteral("Upload done"));
    // No more than a few pixels between what the state draws and the name.
    QVERIFY2(file->x() - metrics.horizontalAdvance(QStringLiteral("Upload done")) <= 8,
             qPrintable(QString::number(file->x())));
}

void TestWindow::darkPaletteGetsLightIcons()
{
    // A dark Fusion palette, as a dark desktop theme gives: the slate lines of the usual icons
    // would vanish on it, so the window takes the variants drawn with light lines.
    window.reset();
    const QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(53, 53, 53));
    dark.setColor(QPalette::Button, QColor(53, 53, 53));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Base, QColor(35, 35, 35));
    QApplication::setPalette(dark);
    window.reset(new Vantrel);
    // The palette is put back before the first check, because a failing check returns at once and
    // would leave the dark palette to the tests that follow. The window has to keep the icons it
    // chose while it was being built.
    QApplication::setPalette(before);
    QVERIFY(waitForStartup(*window));
    const QList<QPair<QString, QString>> icons{
        {QStringLiteral("open"), QStringLiteral("pushButtonFile")},
        {QStringLiteral("program"), QStringLiteral("pushButtonProg")},
        {QStringLiteral("freerun"), QStringLiteral("pushButtonFreeRun")}};
    for (const auto &[file, object] : icons) {
        const auto *button = window->findChild<QPushButton *>(object);
        QVERIFY(button);
        const QImage shown = button->icon().pixmap(QSize(32, 32)).toImage();
        const QImage darkPng(QStringLiteral(":/images/%1-dark.png").arg(file));
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 darkPng.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        // Its lines are light: the lightest opaque pixel stands well clear of the window.
        int lightest = 0;
        // Only fully opaque pixels count, so the soft edges of the lines do not affect the result.
        // The window's grey is 53, so a line above 180 stands out clearly.
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qAlpha(shown.pixel(x, y)) == 255)
                    lightest = qMax(lightest, qGray(shown.pixel(x, y)));
        QVERIFY2(lightest > 180, qPrintable(file));
    }
}

void TestWindow::disabledIconsAreGreyed()
{
    // The buttons start disabled: their icon in the disabled mode is grey and faint, never
    // lighter or stronger than the enabled one.
    for (auto *button : window->centralWidget()->findChildren<QPushButton *>()) {
        const QImage normal = button->icon().pixmap(QSize(32, 32)).toImage();
        const QImage disabled = button->icon()
                                    .pixmap(QSize(32, 32), QIcon::Disabled)
                                    .toImage()
                                    .convertToFormat(QImage::Format_ARGB32);
        // The loops below read both images at the same coordinates, so the sizes have to agree
        // first.
        QCOMPARE(disabled.size(), normal.size());
        for (int y = 0; y < disabled.height(); ++y) {
            for (int x = 0; x < disabled.width(); ++x) {
                const QRgb pixel = disabled.pixel(x, y);
                QVERIFY(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel));
                // The division drops the remainder, so 255 allows at most 127, and a pixel with an
                // alpha of 0 or 1 has to be fully transparent when disabled.
                QVERIFY(qAlpha(pixel) <= qAlpha(normal.pixel(x, y)) / 2);
            }
        }
    }
}

void TestWindow::closeReturnsZeroAndEndsContextOnce()
{
    // Every window destroyed by the earlier tests may have added to this count, so it starts again
    // from zero here.
    exitcounter::reset();
    window->show();
    // The close has to happen inside the event loop, so it is put off until exec() is running.
    // Closing the last window ends the loop, and exec() returns 0 for a normal quit.
    QTimer::singleShot(50, window.data(), &QWidget::close);
    QCOMPARE(qApp->exec(), 0);
    QCOMPARE(exitcounter::calls(), 0); // the context outlives the event loop, until the window goes
    // The window is deleted here and not in cleanup(), so that the count can be read after its
    // destructor has run. cleanup() then finds a null pointer.
    window.reset();
    QCOMPARE(exitcounter::calls(), 1);
}

// This supplies main() and creates the application object that widgets need. As the class with
// Q_OBJECT is declared in a .cpp file, its generated code has to be included below it.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
