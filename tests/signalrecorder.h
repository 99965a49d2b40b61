// SPDX-License-Identifier: MIT
#pragma once

// Records every signal of a USBWorker, in the order emitted, as short strings such as
// "usb:1", "flashing:0", "progress:25", "line:Starting Application..." and "finished".
#include "worker/usbworker.h"

#include <QMutex>
#include <QStringList>

#include <optional>

class SignalRecorder
{
public:
    explicit SignalRecorder(USBWorker *worker)
    {
        const auto direct = Qt::DirectConnection; // recorded on the worker's own thread
        QObject::connect(
            worker, &USBWorker::signalSetUSB, worker,
            [this](bool on) { add(QStringLiteral("usb:%1").arg(on)); }, direct);
        QObject::connect(
            worker, &USBWorker::signalSetFlashing, worker,
            [this](bool on) { add(QStringLiteral("flashing:%1").arg(on)); }, direct);
        QObject::connect(
            worker, &USBWorker::progress, worker,
            [this](int p) { add(QStringLiteral("progress:%1").arg(p)); }, direct);
        QObject::connect(
            worker, &USBWorker::signalWriteLine, worker,
            [this](const QString &s) { add(QStringLiteral("line:") + s); }, direct);
        QObject::connect(
            worker, &USBWorker::finished, worker, [this] { add(QStringLiteral("finished")); },
            direct);
        // The typed results are kept apart from the list, which reads like the console.
        QObject::connect(
            worker, &USBWorker::uploaded, worker,
            [this](const UploadOutcome &o) {
                QMutexLocker lock(&mutex);
                uploadOutcome = o;
            },
            direct);
        QObject::connect(
            worker, &USBWorker::probed, worker,
            [this](const Presence &p) {
                QMutexLocker lock(&mutex);
                probePresence = p;
            },
            direct);
    }

    std::optional<UploadOutcome> outcome() const
    {
        QMutexLocker lock(&mutex);
        return uploadOutcome;
    }
    std::optional<Presence> presence() const
    {
        QMutexLocker lock(&mutex);
        return probePresence;
    }

    QStringList all() const
    {
        QMutexLocker lock(&mutex);
        return list;
    }

private:
    void add(const QString &s)
    {
        QMutexLocker lock(&mutex);
        list << s;
    }

    mutable QMutex mutex;
    QStringList list;
    std::optional<UploadOutcome> uploadOutcome;
    std::optional<Presence> probePresence;
};
