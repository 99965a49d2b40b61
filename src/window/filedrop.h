// SPDX-License-Identifier: MIT
#pragma once

// Lets a widget take one local file dropped on it (from a file manager): accepts the drag and
// reports the file's path.
#include <QObject>
#include <QString>

class QMimeData;
class QWidget;

class FileDrop : public QObject
{
    Q_OBJECT

public:
    // Filters the drag and drop events of `target`, which must accept drops.
    explicit FileDrop(QWidget *target);

    // The path of the one local file the data names; empty for anything else.
    static QString localFile(const QMimeData *data);

signals:
    void dropped(const QString &path);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};
