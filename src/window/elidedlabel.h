// SPDX-License-Identifier: MIT
#pragma once

#include <QLabel>
#include <QStringList>

// A one-line label that, where its text does not fit, first leaves out the parts that may go (in
// the order given), then shortens one part (a file name) with "..." in its middle; text() stays
// whole. When even that is too long, or no part is named, the text's end gives way.
class ElidedLabel : public QLabel
{
    Q_OBJECT

public:
    using QLabel::QLabel;

    // The part of the text that is shortened, and only once nothing droppable is left; found
    // anew in each text.
    void setElidablePart(const QString &part);
    // The parts of the text that may be left out, first first, before the elidable part shrinks.
    void setDroppableParts(const QStringList &parts);
    // What is drawn in `width` pixels.
    QString shownText(int width) const;
    // No narrower than the text without its droppable parts (up to `cap` pixels), so a layout
    // that is short of room takes it from the parts that may go.
    void setMinimumCap(int pixels);
    QSize minimumSizeHint() const override;
    // The width of the text without its droppable parts, uncapped, margins included: what it
    // needs to show its name whole.
    int keptWidth() const;
    // The width of what is drawn in `width` pixels (margins included): no more than `width`.
    int shownWidth(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // `whole` with the name shortened to fit `width`, keeping at least a little of it; empty
    // when that does not fit.
    QString withShortName(const QString &whole, int width) const;

    QString elidable;
    QStringList droppable;
    int cap = QWIDGETSIZE_MAX;
};

// Two elided labels on one line, the first at the left: the first keeps at least its text
// without the droppable parts, the second its kept text up to its cap; the second's kept text
// (a file name) comes before the first's droppable parts, and the first is no wider than what
// it draws. A layout would share the shortage by stretch, not by what each must keep.
class ElidedPair : public QWidget
{
    Q_OBJECT

public:
    ElidedPair(ElidedLabel *first, ElidedLabel *second, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Places the labels anew for their current texts.
    void fit();

protected:
    bool event(QEvent *event) override;

private:
    ElidedLabel *first;
    ElidedLabel *second;
};
