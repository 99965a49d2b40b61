// SPDX-License-Identifier: MIT
#include "window/buttons.h"

#include "words/messages.h"

#include <QEvent>
#include <QPushButton>

namespace {
// palette(highlight) is the colour the style itself marks the current item with, on light and
// dark palettes alike.
const char kFocusRule[] =
    "QPushButton:focus { border: 2px solid palette(highlight); border-radius: 3px; }";

class EnabledWatch : public QObject
{
public:
    EnabledWatch(QPushButton *button, std::function<void()> changed)
        : QObject(button), changed(std::move(changed))
    {
        button->installEventFilter(this);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::EnabledChange)
            changed();
        return false;
    }

private:
    std::function<void()> changed;
};

QString plain(const QKeySequence &shortcut)
{
    return shortcut.toString(QKeySequence::NativeText);
}
} // namespace

namespace buttons {

Help openHelp()
{
    const messages::ButtonWords words = messages::openButton();
    return {words.name, words.description, QKeySequence(Qt::CTRL | Qt::Key_O)};
}

Help uploadHelp()
{
    const messages::ButtonWords words = messages::uploadButton();
    return {words.name, words.description, QKeySequence(Qt::CTRL | Qt::Key_U)};
}

Help autoUploadHelp()
{
    const messages::ButtonWords words = messages::autoButton();
    return {words.name, words.description, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)};
}

QString toolTip(const Help &help, const QString &whyDisabled)
{
    // What the button does comes after its name: "Open hex" alone would say it reads HEX only.
    QString body = QStringLiteral("<p>%1 (%2)</p><p>%3</p>")
                       .arg(help.name, plain(help.shortcut), help.description.toHtmlEscaped());
    if (!whyDisabled.isEmpty())
        body += QStringLiteral("<p>%1</p>").arg(whyDisabled.toHtmlEscaped());
    return QStringLiteral("<html><head/><body>%1</body></html>").arg(body);
}

void describe(QPushButton *button, const Help &help, const QString &whyDisabled)
{
    button->setShortcut(help.shortcut);
    const QString why = button->isEnabled() ? QString() : whyDisabled;
    button->setToolTip(toolTip(help, why));
    // Without a description of its own, a screen reader is handed the tool tip's HTML.
    QString description = help.description + QStringLiteral(" Shortcut: ") + plain(help.shortcut);
    if (!why.isEmpty())
        description += QStringLiteral(". ") + why;
    button->setAccessibleDescription(description);
}

void onEnabledChange(QPushButton *button, std::function<void()> changed)
{
    new EnabledWatch(button, std::move(changed));
}

void showFocus(QWidget *parent)
{
    parent->setStyleSheet(QString::fromLatin1(kFocusRule));
}

QString autoUploadSheet(bool armed)
{
    // A 1 px green line alone is hard to see on a dark palette; the fill shows on either.
    const QString look = armed ? QStringLiteral("border: 1px solid green; border-radius: 3px; "
                                                "background-color: rgba(46, 160, 67, 120);")
                               : QStringLiteral("border: none;");
    return QStringLiteral("QPushButton { %1 } ").arg(look) + QString::fromLatin1(kFocusRule);
}

} // namespace buttons
