// SPDX-License-Identifier: MIT
#include "window/firstframe.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {
// A window that gets no frame this soon is not on screen; it must not wait for one.
constexpr int kLatestMs = 300;

class FirstFrame : public QObject
{
public:
    FirstFrame(QWidget *window, std::function<void()> then)
        : QObject(window), window(window), then(std::move(then))
    {
        window->installEventFilter(this);
        QTimer::singleShot(0, this, [this] {
            if (!this->window->isVisible())
                fire();
        });
        QTimer::singleShot(kLatestMs, this, &FirstFrame::fire);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // The whole frame is painted within the one expose that sends this; the call queued
        // now runs after it has been flushed to the screen.
        if (event->type() == QEvent::Paint)
            fire();
        return false;
    }

private:
    void fire()
    {
        if (done)
            return;
        done = true;
        window->removeEventFilter(this);
        QTimer::singleShot(0, window, then);
    }

    QWidget *window;
    std::function<void()> then;
    bool done = false;
};
} // namespace

void afterFirstFrame(QWidget *window, std::function<void()> then)
{
    new FirstFrame(window, std::move(then));
}
