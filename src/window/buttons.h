// SPDX-License-Identifier: MIT
#pragma once

// What the three icon buttons get on top of the form's flat icon buttons: a shortcut, a tool tip
// and a plain-text accessible description that name it (and, while the button is disabled, why),
// a focus frame that shows in every style, and the armed look of Auto Upload.
#include <QKeySequence>
#include <QString>

#include <functional>

class QPushButton;
class QWidget;

namespace buttons {

struct Help
{
    QString name;        // "Open hex": the form's tool tip text and the accessible name
    QString description; // what it does, one plain sentence
    QKeySequence shortcut;
};

Help openHelp();
Help uploadHelp();
Help autoUploadHelp();

// Gives `button` its shortcut and the tool tip and description for its state; `whyDisabled`
// (plain text) is said only while the button is disabled.
void describe(QPushButton *button, const Help &help, const QString &whyDisabled);

// The form's tool tip with the shortcut, what the button does and the reason added:
// "<html>...<p>Open hex (Ctrl+O)</p><p>Opens a firmware file ...</p><p>reason</p>...".
QString toolTip(const Help &help, const QString &whyDisabled);

// The style sheet that draws a frame around whichever of the buttons under `parent` has the
// keyboard focus: flat buttons draw none in most styles.
void showFocus(QWidget *parent);

// Calls `changed` each time `button` is enabled or disabled, by whatever code.
void onEnabledChange(QPushButton *button, std::function<void()> changed);

// Auto Upload's own style sheet: "border: 1px solid green;" and a green fill while armed,
// "border: none;" otherwise; both keep the focus frame.
QString autoUploadSheet(bool armed);

} // namespace buttons
