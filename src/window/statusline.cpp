// SPDX-License-Identifier: MIT
#include "window/statusline.h"

#include "firmware/filepath.h"
#include "worker/messages.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {
QString armedPart(bool armed)
{
    return armed ? QStringLiteral(" | Auto armed") : QStringLiteral(" | Auto off");
}

QString sizePart(const WindowStatus &status, bool armed)
{
    if (status.file.isEmpty() || (armed && !status.autoNote.isEmpty()))
        return {};
    return QStringLiteral(" (%1 B)").arg(status.imageSize);
}
} // namespace

QString statusState(const WindowStatus &status, const Presence &presence, bool uploading)
{
    if (uploading)
        return QStringLiteral("Uploading %1%").arg(status.percent);
    const QString device = messages::presenceStatus(presence);
    const QString dot = QStringLiteral(" \u00b7 ");
    switch (status.upload) {
    case WindowStatus::Upload::Nothing:
        break;
    case WindowStatus::Upload::Loaded:
        return QStringLiteral("Loaded, not uploaded") + dot + device;
    case WindowStatus::Upload::LoadFailed:
        // A file that failed to load since the last upload makes that upload's outcome old news.
        return QStringLiteral("Load failed") + dot + device;
    case WindowStatus::Upload::Finished:
        if (status.lastUpload)
            return messages::outcomeStatus(*status.lastUpload) + dot + device;
        break;
    }
    return device;
}

QString statusDevicePart(const QString &state)
{
    const int at = state.lastIndexOf(QStringLiteral(" \u00b7 "));
    return at < 0 ? QString() : state.mid(at);
}

QString statusFileName(const WindowStatus &status)
{
    return firmware::shownPath(QFileInfo(status.file).fileName());
}

QString statusFile(const WindowStatus &status, bool armed)
{
    QString file = QStringLiteral("no file");
    if (armed && !status.autoNote.isEmpty())
        file = statusFileName(status) + QLatin1Char(' ') + status.autoNote;
    else if (!status.file.isEmpty())
        file = statusFileName(status) + sizePart(status, armed);
    return file + armedPart(armed);
}

QStringList statusFileDroppable(const WindowStatus &status, bool armed)
{
    QStringList parts{armedPart(armed)};
    if (const QString size = sizePart(status, armed); !size.isEmpty())
        parts << size;
    // Auto Upload's note, "uploaded 14:02:11": its time goes first, then its word; the name
    // stays whole.
    if (armed && !status.autoNote.isEmpty()) {
        static const QRegularExpression time(QStringLiteral(" \\d\\d:\\d\\d:\\d\\d$"));
        QString word = status.autoNote;
        if (const auto match = time.match(word); match.hasMatch()) {
            parts << match.captured();
            word.chop(match.capturedLength());
        }
        parts << QLatin1Char(' ') + word;
    }
    return parts;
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
    case UploadOutcome::Result::SetupFailed: {
        if (outcome.step == SetupStep::NotAttached)
            return messages::outcomeStatus(outcome); // "No board attached"
        // The gist of why the board could not be used, as the status bar words it for a board
        // that is there; nextStep() has the fix.
        Presence presence;
        presence.state = Presence::State::NotUsable;
        presence.step = outcome.step;
        presence.error = outcome.error;
        return messages::presenceStatus(presence);
    }
    case UploadOutcome::Result::BlockFailed:
    case UploadOutcome::Result::ShortWrite:
        return QStringLiteral("Failed at ") + messages::blockOf(outcome);
    case UploadOutcome::Result::Interrupted:
        return QStringLiteral("Interrupted");
    }
    return {};
}

QString nextStep(const UploadOutcome &outcome)
{
    if (outcome.succeeded())
        return {};
    const messages::Lines lines = messages::outcomeLines(outcome);
    return lines.isEmpty() ? QString() : lines.constLast().text;
}
