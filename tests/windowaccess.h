// SPDX-License-Identifier: MIT
#pragma once

// Reads and drives the window's private state from tests (the window befriends this type).
#include "window/vantrel.h"

#include <QLabel>
#include <QMetaObject>
#include <QStringList>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

struct VantrelTestAccess
{
    static bool hasUsb(const Vantrel &w) { return w.hasUsb; }
    static bool isFlashing(const Vantrel &w) { return w.isFlashing; }
    static bool autoUpload(const Vantrel &w) { return w.autoUpload; }
    static bool hexLoaded(const Vantrel &w) { return w.hexLoaded; }
    static QString hexPath(const Vantrel &w) { return w.hexPath; }
    static int imageSize(const Vantrel &w) { return w.imageSize; }
    static QByteArray image(const Vantrel &w)
    {
        return QByteArray(reinterpret_cast<const char *>(w.image), w.imageSize);
    }
    static void setFlashing(Vantrel &w, bool on) { w.isFlashing = on; }
    static void setHexPath(Vantrel &w, const QString &path) { w.hexPath = path; }
    static bool uploadRunning(const Vantrel &w) { return w.device->uploadRunning(); }
    static DeviceService &device(Vantrel &w) { return *w.device; }
    static bool started(const Vantrel &w) { return w.started; }

    static void invoke(Vantrel &w, const char *slot)
    {
        QMetaObject::invokeMethod(&w, slot, Qt::DirectConnection);
    }
    static void invoke(Vantrel &w, const char *slot, bool value)
    {
        QMetaObject::invokeMethod(&w, slot, Qt::DirectConnection, Q_ARG(bool, value));
    }
    static void writeLine(Vantrel &w, const QString &line)
    {
        QMetaObject::invokeMethod(&w, "slotWriteLine", Qt::DirectConnection, Q_ARG(QString, line));
    }
};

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

// The window finishes its start-up (console, start-up lines, device watch) right after its
// first frame, or on the next turn of the event loop when it is not shown.
inline bool waitForStartup(const Vantrel &w)
{
    return QTest::qWaitFor([&w] { return VantrelTestAccess::started(w); }, 5000);
}
