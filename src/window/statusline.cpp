#include "window/statusline.h"

#include "worker/messages.h"

#include <QFileInfo>

namespace {
// The status bar of the fixed-size window has room for a short name; the tooltip has it all.
constexpr int kNameRoom = 24;

QString shortName(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    if (name.size() <= kNameRoom)
        return name;
    const int half = (kNameRoom - 1) / 2;
    return name.left(half) + QChar(0x2026) + name.right(kNameRoom - 1 - half);
}
} // namespace

QString statusLine(const WindowStatus &status)
{
    QString state;
    if (status.uploading) {
        state = QStringLiteral("Uploading %1%").arg(status.percent);
    } else {
        state = messages::presenceStatus(status.presence);
        if (status.lastUpload)
            state += QStringLiteral(", ") + messages::outcomeStatus(*status.lastUpload);
    }
    const QString file =
        status.file.isEmpty()
            ? QStringLiteral("no file")
            : QStringLiteral("%1 (%2 B)").arg(shortName(status.file)).arg(status.imageSize);
    const QString armed =
        status.armed ? QStringLiteral("Auto Upload armed") : QStringLiteral("Auto Upload off");
    return state + QStringLiteral(" | ") + file + QStringLiteral(" | ") + armed;
}

QString armedLine(const QString &file)
{
    return QStringLiteral("Auto Upload armed: %1 is read again and uploaded each time a device "
                          "is ready")
        .arg(file);
}

QString disarmedLine()
{
    return QStringLiteral("Auto Upload off");
}
