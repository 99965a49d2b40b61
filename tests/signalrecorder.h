// SPDX-License-Identifier: MIT
#pragma once

// Records every signal of a USBWorker, in the order emitted, as short strings such as
// "progress:25" and "finished", and at the upload's result the lines people are shown for it,
// as "line:Starting Application...".
#include "words/messages.h"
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
            worker, &USBWorker::progress, worker,
            [this](const UploadProgress &p) {
                add(QStringLiteral("progress:%1").arg(p.percent));
                QMutexLocker lock(&mutex);
                progressList << p;
            },
            direct);
        QObject::connect(
            worker, &USBWorker::finished, worker, [this] { add(QStringLiteral("finished")); },
            direct);
        // The typed results are kept apart from the list, which reads like the console.
        QObject::connect(
            worker, &USBWorker::uploaded, worker,
            [this](const UploadOutcome &o) {
                for (const messages::Line &line : messages::outcomeLines(o))
                    add(QStringLiteral("line:") + line.text);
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

    QVector<UploadProgress> progress() const
    {
        QMutexLocker lock(&mutex);
        return progressList;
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
    QVector<UploadProgress> progressList;
    std::optional<UploadOutcome> uploadOutcome;
    std::optional<Presence> probePresence;
};
