// SPDX-License-Identifier: MIT
#include "window/images.h"

#include <QImage>
#include <QResource>

namespace {
// At a ratio of 1 the pictures come as raw pixels, stored uncompressed and used where they lie:
// decoding the PNGs (and finding an image reader) was a fifth of the whole start-up. Above 1 the
// reader takes the ratio of 2 from the "@2x" in the name.
QPixmap picture(const QString &name, int width, int height, qreal devicePixelRatio)
{
    const QString base = QStringLiteral(":/images/") + name;
    if (devicePixelRatio > 1.0)
        return QPixmap(base + QStringLiteral("@2x.png"));
    const QResource raw(base + QStringLiteral(".rgba"));
    if (raw.isValid() && raw.compressionAlgorithm() == QResource::NoCompression &&
        raw.size() == qint64(width) * height * 4) {
        return QPixmap::fromImage(
            QImage(raw.data(), width, height, width * 4, QImage::Format_RGBA8888));
    }
    return QPixmap(base + QStringLiteral(".png"));
}
} // namespace

QPixmap splashPixmap(qreal devicePixelRatio)
{
    return picture(QStringLiteral("splash"), 401, 101, devicePixelRatio);
}

QIcon buttonIcon(const QString &name, qreal devicePixelRatio)
{
    return QIcon(picture(name, 32, 32, devicePixelRatio));
}
