// SPDX-License-Identifier: MIT
#include "window/statusline.h"

#include "firmware/filepath.h"
#include "words/messages.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {
QString armedPart(bool armed)
{
    return armed ? QStringLiteral(" | Auto armed") : QStringLiteral(" | Auto off");
}

QString sizePart(const SessionState &state)
{
    if (state.file.isEmpty() || (state.armed && !state.autoNote.isEmpty()))
        return {};
    return QStringLiteral(" (%1 B)").arg(state.imageSize);
}
} // namespace

QString statusState(const SessionState &state)
{
    if (state.upload == SessionState::Upload::Running) {
        const QString running = QStringLiteral("Uploading %1%").arg(state.progress.percent);
        // Another file was loaded meanwhile: the file beside it is not the one being sent.
        if (session::sentWhatIsLoaded(state))
            return running;
        return running + QStringLiteral(" of ") +
               firmware::shownPath(QFileInfo(state.uploadFile).fileName());
    }
    const QString device = messages::presenceStatus(state.board);
    const QString dot = QStringLiteral(" \u00b7 ");
    if (state.fileState == SessionState::File::LoadFailed)
        return QStringLiteral("Load failed") + dot + device;
    if (session::outcomeShown(state))
        return messages::outcomeStatus(*state.outcome) + dot + device;
    if (state.fileState == SessionState::File::Loaded)
        return QStringLiteral("Loaded, not uploaded") + dot + device;
    return device;
}

QString statusWhy(const SessionState &state)
{
    if (session::outcomeShown(state)) {
        if (const QString next = messages::outcomeWords(*state.outcome).nextStep; !next.isEmpty())
            return next;
    }
    if (state.upload != SessionState::Upload::Running &&
        state.board.state == Presence::State::NotUsable)
        return messages::notReady(state.board);
    return statusState(state);
}

QString statusDevicePart(const QString &state)
{
    const int at = state.lastIndexOf(QStringLiteral(" \u00b7 "));
    return at < 0 ? QString() : state.mid(at);
}

QString statusFileName(const SessionState &state)
{
    return firmware::shownPath(QFileInfo(state.file).fileName());
}

QString statusFile(const SessionState &state)
{
    QString file = QStringLiteral("no file");
    if (state.armed && !state.autoNote.isEmpty())
        file = statusFileName(state) + QLatin1Char(' ') + state.autoNote;
    else if (!state.file.isEmpty())
        file = statusFileName(state) + sizePart(state);
    return file + armedPart(state.armed);
}

QStringList statusFileDroppable(const SessionState &state)
{
    QStringList parts{armedPart(state.armed)};
    if (const QString size = sizePart(state); !size.isEmpty())
        parts << size;
    // Auto Upload's note, "uploaded 14:02:11": its time goes first, then its word; the name
    // stays whole.
    if (state.armed && !state.autoNote.isEmpty()) {
        static const QRegularExpression time(QStringLiteral(" \\d\\d:\\d\\d:\\d\\d$"));
        QString word = state.autoNote;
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
