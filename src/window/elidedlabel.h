// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// A one-line label that, where its text does not fit, shortens one part of it (a file name) with
// "..." in its middle and keeps the rest whole; text() stays whole. Where the name would shrink
// to nothing, a part that may go (the file's size) goes first. When even that is too long, or
// no part is named, the text's start gives way.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // The part of the text that gives way first; found anew in each text.
    void setElidablePart(const QString &part);
    // The part of the text that may be left out, before the file name shrinks to nothing.
    void setDroppablePart(const QString &part);
    // What is drawn in `width` pixels.
    QString shownText(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // `whole` with the name shortened to fit `width`, keeping at least a little of it; empty
    // when that does not fit.
    QString withShortName(const QString &whole, int width) const;

    QString elidable;
    QString droppable;
};
