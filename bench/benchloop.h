// SPDX-License-Identifier: MIT
#pragma once

// Waiting inside a benchmark while Qt's event loop runs, so the timers and queued calls of what
// is measured go on as in use.
#include <QEventLoop>
#include <QTimer>

namespace bench {

// Runs the event loop until `done` holds (checked every millisecond) or the time runs out.
template <typename Condition> bool waitUntil(Condition done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(1);
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop for `ms`.
inline void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
