// SPDX-License-Identifier: MIT
#pragma once

// What the window shows, read as a user (or a screen reader) would, and its buttons, pressed as
// a user would. Shared by the window tests, the showcase and the window benchmarks.
#include "window/console.h"
#include "window/vantrel.h"

#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

// The console as a list of its paragraphs; empty before the window has made it.
inline QStringList consoleLines(const Vantrel &w)
{
    const auto *console = w.findChild<QTextEdit *>(QStringLiteral("textEditConsole"));
    return console ? console->toPlainText().split(QLatin1Char('\n')) : QStringList();
}

// The status bar's line: the device or upload, then the file and Auto Upload.
inline QString statusText(const Vantrel &w)
{
    const auto *state = w.findChild<QLabel *>(QStringLiteral("labelStatus"));
    const auto *file = w.findChild<QLabel *>(QStringLiteral("labelFile"));
    return state && file ? state->text() + QStringLiteral(" | ") + file->text() : QString();
}

// The file Upload and Auto Upload act on, whole, as the status bar's tool tip shows it.
inline QString shownFile(const Vantrel &w)
{
    const auto *file = w.findChild<QLabel *>(QStringLiteral("labelFile"));
    return file ? file->toolTip() : QString();
}

// The status bar says a board is there and usable.
inline bool boardShownReady(const Vantrel &w)
{
    return statusText(w).contains(QStringLiteral("Device ready |"));
}

// The status bar says no board is there (while an upload runs it tells the upload instead).
inline bool noBoardShown(const Vantrel &w)
{
    return statusText(w).contains(QStringLiteral("No device |"));
}

// The status bar says an upload runs.
inline bool uploadShown(const Vantrel &w)
{
    return statusText(w).startsWith(QStringLiteral("Uploading "));
}

inline QPushButton *windowButton(const Vantrel &w, const char *name)
{
    return w.findChild<QPushButton *>(QString::fromLatin1(name));
}

// A click of the left mouse button on the button, as a user makes it (nothing on a disabled one).
inline void clickButton(const Vantrel &w, const char *name)
{
    QTest::mouseClick(windowButton(w, name), Qt::LeftButton);
}

// Auto Upload is armed, as its button shows (checked, and read out so).
inline bool armedShown(const Vantrel &w)
{
    return windowButton(w, "pushButtonFreeRun")->isChecked();
}

// The window finishes its start-up (console, start-up lines, device watch) right after its
// first frame, or on the next turn of the event loop when it is not shown.
inline bool waitForStartup(const Vantrel &w)
{
    return QTest::qWaitFor(
        [&w] { return consoleLines(w).contains(QStringLiteral("libusb started")); }, 5000);
}

// A line appended to the window's console as every part of the window appends one, once the
// window has made its console.
inline void writeLine(Vantrel &w, const QString &line)
{
    QTextEdit *console = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] { return (console = w.findChild<QTextEdit *>(QStringLiteral("textEditConsole"))); },
        5000));
    console::append(console, {line, messages::Line::Level::Info});
}
