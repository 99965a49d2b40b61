// SPDX-License-Identifier: MIT
#include "window/console.h"

#include <QAccessible>
#include <QAccessibleWidget>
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
const QString kNoticeName = QStringLiteral("consoleFailureNotice");

// Qt's bridge to AT-SPI passes the console's inserted text on, which screen readers read only
// in the focused widget, and drops QAccessible::Alert. A notification that appears is read out
// wherever the focus is: the notice is one, a widget of no size in the console whose accessible
// name is the failure line, shown anew for each.
QAccessibleInterface *noticeAccessible(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget || widget->objectName() != kNoticeName)
        return nullptr;
    return new QAccessibleWidget(widget, QAccessible::Notification);
}

void notify(QTextEdit *console, const QString &line)
{
    auto *notice = console->findChild<QWidget *>(kNoticeName, Qt::FindDirectChildrenOnly);
    if (!notice) {
        static const bool installed = [] {
            QAccessible::installFactory(noticeAccessible);
            return true;
        }();
        Q_UNUSED(installed);
        notice = new QWidget(console);
        notice->setObjectName(kNoticeName);
        notice->setGeometry(0, 0, 0, 0);
    }
    notice->hide();
    notice->setAccessibleName(line);
    notice->show();
}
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

void append(QTextEdit *console, const messages::Line &line)
{
    console->append(line.text);
    if (line.level != messages::Line::Level::Error && line.level != messages::Line::Level::Warning)
        return;
    // An alert is what Windows' screen readers read out; AT-SPI gets the notice.
    QAccessibleEvent alert(console, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    notify(console, line.text);
}

} // namespace console
