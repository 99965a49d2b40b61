// SPDX-License-Identifier: MIT
#include "window/elidedlabel.h"

#include <QEvent>
#include <QPainter>

void ElidedLabel::setElidablePart(const QString &part)
{
    elidable = part;
    update();
}

void ElidedLabel::setDroppableParts(const QStringList &parts)
{
    droppable = parts;
    updateGeometry();
    update();
}

void ElidedLabel::setMinimumCap(int pixels)
{
    cap = pixels;
    updateGeometry();
}

int ElidedLabel::keptWidth() const
{
    QString kept = text();
    for (const QString &part : droppable) {
        const int at = kept.lastIndexOf(part);
        if (!part.isEmpty() && at >= 0)
            kept.remove(at, part.size());
    }
    const QMargins margins = contentsMargins();
    return fontMetrics().horizontalAdvance(kept) + margins.left() + margins.right();
}

int ElidedLabel::shownWidth(int width) const
{
    const QMargins margins = contentsMargins();
    const int inner = std::max(0, width - margins.left() - margins.right());
    return std::min(width, fontMetrics().horizontalAdvance(shownText(inner)) + margins.left() +
                               margins.right());
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins margins = contentsMargins();
    const int width = std::min(keptWidth() - margins.left() - margins.right(), cap);
    return {width + margins.left() + margins.right(), QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::withShortName(const QString &whole, int width) const
{
    const QFontMetrics metrics = fontMetrics();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    const int at = elidable.isEmpty() ? -1 : whole.indexOf(elidable);
    if (at < 0)
        return {};
    const QString before = whole.left(at);
    const QString after = whole.mid(at + elidable.size());
    const int room = width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
    // The middle goes: a file name keeps its start and its end, at least a letter of each.
    const QString part = metrics.elidedText(elidable, Qt::ElideMiddle, room);
    if (part.size() < std::min(3, int(elidable.size())))
        return {};
    return before + part + after;
}

QString ElidedLabel::shownText(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    QString whole = text();
    for (const QString &part : droppable) {
        if (metrics.horizontalAdvance(whole) <= width)
            return whole;
        const int at = whole.lastIndexOf(part);
        if (!part.isEmpty() && at >= 0)
            whole.remove(at, part.size());
    }
    const QString shown = withShortName(whole, width);
    if (!shown.isEmpty())
        return shown;
    return metrics.elidedText(whole, Qt::ElideRight, width);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shownText(area.width()));
}

namespace {
constexpr int kPairGap = 6;
}

ElidedPair::ElidedPair(ElidedLabel *first, ElidedLabel *second, QWidget *parent)
    : QWidget(parent), first(first), second(second)
{
    first->setParent(this);
    second->setParent(this);
}

QSize ElidedPair::sizeHint() const
{
    return {first->sizeHint().width() + kPairGap + second->sizeHint().width(),
            std::max(first->sizeHint().height(), second->sizeHint().height())};
}

QSize ElidedPair::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void ElidedPair::fit()
{
    const int room = width();
    const int firstKept = std::min(first->minimumSizeHint().width(), room);
    const int firstWhole = first->sizeHint().width();
    // What the first may leave out goes before the second's name shortens: the second needs its
    // kept text whole, not only up to its cap.
    const int available =
        std::max(firstKept, std::min(firstWhole, room - kPairGap - second->keptWidth()));
    // Only as wide as what it draws there: what it leaves out is no gap beside the second.
    const int firstWidth = std::max(firstKept, first->shownWidth(available));
    first->setGeometry(0, 0, firstWidth, height());
    second->setGeometry(firstWidth + kPairGap, 0, std::max(0, room - firstWidth - kPairGap),
                        height());
}

bool ElidedPair::event(QEvent *event)
{
    // A label's new text asks its parent for a new layout; a new size needs one too.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        fit();
    return QWidget::event(event);
}
