// SPDX-License-Identifier: MIT
#include "window/statusline.h"

#include "firmware/filepath.h"
#include "worker/messages.h"

#include <QFileInfo>

QString statusState(const WindowStatus &status)
{
    if (status.uploading)
        return QStringLiteral("Uploading %1%").arg(status.percent);
    const QString device = messages::presenceStatus(status.presence);
    // A file that failed to load since the last upload makes that upload's outcome old news.
    if (status.loadFailed)
        return QStringLiteral("Load failed \u00b7 ") + device;
    if (!status.lastUpload)
        return device;
    return messages::outcomeStatus(*status.lastUpload) + QStringLiteral(" \u00b7 ") + device;
}

QString statusFileName(const WindowStatus &status)
{
    return firmware::shownPath(QFileInfo(status.file).fileName());
}

QString statusFileSize(const WindowStatus &status)
{
    if (status.file.isEmpty() || (status.armed && !status.autoNote.isEmpty()))
        return {};
    return QStringLiteral(" (%1 B)").arg(status.imageSize);
}

QString statusFile(const WindowStatus &status)
{
    QString file = QStringLiteral("no file");
    if (status.armed && !status.autoNote.isEmpty())
        file = statusFileName(status) + QLatin1Char(' ') + status.autoNote;
    else if (!status.file.isEmpty())
        file = statusFileName(status) + statusFileSize(status);
    const QString armed = status.armed ? QStringLiteral("Auto armed") : QStringLiteral("Auto off");
    return file + QStringLiteral(" | ") + armed;
}

QString statusLine(const WindowStatus &status)
{
    return statusState(status) + QStringLiteral(" | ") + statusFile(status);
}

QString armedLine(const QString &file)
{
    return QStringLiteral("Auto Upload armed: %1 is sent to each board that arrives in its "
                          "bootloader, and to a waiting board again when it changes")
        .arg(firmware::shownPath(file));
}

QString disarmedLine()
{
    return QStringLiteral("Auto Upload off");
}

QString progressText(const UploadOutcome &outcome)
{
    switch (outcome.result) {
    case UploadOutcome::Result::Completed:
        return QStringLiteral("%p%");
    case UploadOutcome::Result::SetupFailed:
        return QStringLiteral("Failed: device not ready");
    case UploadOutcome::Result::BlockFailed:
    case UploadOutcome::Result::ShortWrite:
        return QStringLiteral("Failed at block %1").arg(outcome.block);
    case UploadOutcome::Result::Interrupted:
        return QStringLiteral("Interrupted");
    }
    return {};
}
