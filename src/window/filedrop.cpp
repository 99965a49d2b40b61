// SPDX-License-Identifier: MIT
#include "window/filedrop.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

// Watches the target's drag and drop events through an event filter and turns a drop of exactly
// one local file into dropped(path). The same localFile() test decides whether a drag is accepted
// and whether a drop is reported.
FileDrop::FileDrop(QWidget *target) : QObject(target)
{
    target->installEventFilter(this);
}

QString FileDrop::localFile(const QMimeData *data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

bool FileDrop::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDropEvent *>(event);
        // Only then does the pointer promise a drop: one local file, not text or several files.
        if (!localFile(drag->mimeData()).isEmpty())
            drag->acceptProposedAction();
        // Returning true keeps the event from the target whether or not it was accepted, so
        // dragged text or two files never reach its own handling.
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString path = localFile(drop->mimeData());
        if (path.isEmpty())
            return true;
        drop->acceptProposedAction();
        emit dropped(path);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
