// SPDX-License-Identifier: MIT
#include "window/console.h"

#include <QAccessible>
#include <QScrollBar>
#include <QTextEdit>

namespace {
// Keeps the view on the newest line while the user has not scrolled away from it. QTextEdit
// follows an appended line only when the view is at the end at that moment; wrapped lines are
// laid out after the append (and again when the scroll bar appears and narrows the text), so the
// end moves on without the view and it stops following for good.
class FollowNewest : public QObject
{
public:
    explicit FollowNewest(QTextEdit *console) : QObject(console), bar(console->verticalScrollBar())
    {
        connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
            if (!moving)
                following = value >= bar->maximum();
        });
        connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
            if (!following)
                return;
            moving = true;
            bar->setValue(maximum);
            moving = false;
        });
    }

private:
    QScrollBar *bar;
    bool following = true;
    bool moving = false;
};
} // namespace

namespace console {

void setUp(QTextEdit *console)
{
    console->setAccessibleName(QStringLiteral("Console"));
    console->setAccessibleDescription(
        QStringLiteral("Messages of the program, newest last. Read only."));
    // A caret the arrow keys move: read-only text that a screen reader can go through line by
    // line, and copy from without the mouse.
    console->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Tab leaves the console for the buttons, as in any read-only pane.
    console->setTabChangesFocus(true);
    new FollowNewest(console);
}

void append(QTextEdit *console, const QString &line)
{
    console->append(line);
    if (!isFailureLine(line))
        return;
    // The inserted text is reported too, but screen readers say text inserted into a pane that
    // does not have focus only when asked; an alert is read out at once.
    QAccessibleEvent alert(console, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

bool isFailureLine(const QString &line)
{
    for (const char *start : {"ERROR", "WARNING", "Could not", "USB Device found but not ready"}) {
        if (line.startsWith(QLatin1String(start)))
            return true;
    }
    return false;
}

} // namespace console
