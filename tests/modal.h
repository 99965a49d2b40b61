// SPDX-License-Identifier: MIT
#pragma once

// Answers the next modal dialog of type T as a user would, from a timer, so that a test can
// call code that opens a dialog and runs its own event loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <functional>

template <typename T> void answerNextModal(std::function<void(T *)> answer, int timeoutMs = 10000)
{
    auto *timer = new QTimer(qApp);
    QElapsedTimer clock;
    clock.start();
    QObject::connect(timer, &QTimer::timeout, [timer, answer, clock, timeoutMs] {
        auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
        if (!dialog && !clock.hasExpired(timeoutMs))
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            answer(dialog);
    });
    timer->start(20);
}
