// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>

// A one-line label that, where its text does not fit, shortens one part of it (a file name) with
// "..." in its middle and keeps the rest whole; text() stays whole. When even that is too long,
// or no part is named, the text's start gives way.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // The part of the text that gives way first; found anew in each text.
    void setElidablePart(const QString &part);
    // What is drawn in `width` pixels.
    QString shownText(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString elidable;
};
