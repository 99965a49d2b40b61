// SPDX-License-Identifier: MIT
#include "window/elidedlabel.h"

#include <QPainter>

void ElidedLabel::setElidablePart(const QString &part)
{
    elidable = part;
    update();
}

void ElidedLabel::setDroppablePart(const QString &part)
{
    droppable = part;
    update();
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
    QString whole = text();
    QString shown = withShortName(whole, width);
    if (shown.isEmpty() && !droppable.isEmpty() && whole.contains(droppable)) {
        whole.remove(droppable);
        shown = withShortName(whole, width);
    }
    if (!shown.isEmpty())
        return shown;
    // The end stays: it says whether Auto Upload is armed.
    return fontMetrics().elidedText(whole, Qt::ElideLeft, width);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shownText(area.width()));
}
