// SPDX-License-Identifier: MIT
#include "window/statusline.h"

#include "firmware/filepath.h"
#include "worker/messages.h"

#include <QFileInfo>

namespace {
// The status bar of the fixed-size window has room for a short name; the tooltip has it all.
constexpr int kNameRoom = 24;

QString shortName(const QString &path)
{
    const QString name = firmware::shownPath(QFileInfo(path).fileName());
    if (name.size() <= kNameRoom)
        return name;
    const int half = (kNameRoom - 1) / 2;
    return name.left(half) + QChar(0x2026) + name.right(kNameRoom - 1 - half);
}
} // namespace

QString statusState(const WindowStatus &status)
{
    if (status.uploading)
        return QStringLiteral("Uploading %1%").arg(status.percent);
    // The last upload first: where the line is cut short, the device's state goes.
    const QString device = messages::presenceStatus(status.presence);
    if (!status.lastUpload)
        return device;
    return messages::outcomeStatus(*status.lastUpload) + QStringLiteral(" \u00b7 ") + device;
}

QString statusFile(const WindowStatus &status)
{
    const QString file =
        status.file.isEmpty()
            ? QStringLiteral("no file")
            : QStringLiteral("%1 (%2 B)").arg(shortName(status.file)).arg(status.imageSize);
    const QString armed = status.armed ? QStringLiteral("Auto armed") : QStringLiteral("Auto off");
    return file + QStringLiteral(" | ") + armed;
}

QString statusLine(const WindowStatus &status)
{
    return statusState(status) + QStringLiteral(" | ") + statusFile(status);
}

QString armedLine(const QString &file)
{
    return QStringLiteral("Auto Upload armed: %1 is read again and uploaded each time a device "
                          "is ready")
        .arg(firmware::shownPath(file));
}

QString disarmedLine()
{
    return QStringLiteral("Auto Upload off");
}
