// SPDX-License-Identifier: MIT
#include "window/images.h"

#include <QImage>
#include <QPalette>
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

bool isDarkPalette(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QPixmap disabledPixmap(const QPixmap &pixmap)
{
    // Grey and faint, so that on any background it recedes: the styles' own disabled pixmap is
    // made lighter, which on a dark palette stands out more than the enabled icon.
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int grey = qGray(line[x]);
            line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) * 2 / 5);
        }
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(pixmap.devicePixelRatio());
    return result;
}

QIcon buttonIcon(const QString &name, qreal devicePixelRatio, bool dark)
{
    const QPixmap pixmap =
        picture(dark ? name + QStringLiteral("-dark") : name, 32, 32, devicePixelRatio);
    QIcon icon(pixmap);
    icon.addPixmap(disabledPixmap(pixmap), QIcon::Disabled);
    return icon;
}
