// SPDX-License-Identifier: MIT
#include "window/elidedlabel.h"

#include <QPainter>

void ElidedLabel::setElidablePart(const QString &part)
{
    elidable = part;
    update();
}

QString ElidedLabel::shownText(int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const QString whole = text();
    if (metrics.horizontalAdvance(whole) <= width)
        return whole;
    const int at = elidable.isEmpty() ? -1 : whole.indexOf(elidable);
    if (at >= 0) {
        const QString before = whole.left(at);
        const QString after = whole.mid(at + elidable.size());
        const int room =
            width - metrics.horizontalAdvance(before) - metrics.horizontalAdvance(after);
        // The middle goes: a file name keeps its start and its extension, or at least "...".
        const QString part = metrics.elidedText(elidable, Qt::ElideMiddle, room);
        if (!part.isEmpty())
            return before + part + after;
    }
    // The end stays: it says whether Auto Upload is armed.
    return metrics.elidedText(whole, Qt::ElideLeft, width);
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.drawText(area, int(alignment()) | Qt::TextSingleLine, shownText(area.width()));
}
