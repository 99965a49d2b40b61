// SPDX-License-Identifier: MIT
#include "window/statusline.h"

#include "firmware/filepath.h"
#include "words/messages.h"

#include <QFileInfo>

namespace {
// Turns a SessionState into the status bar's texts, the state's tool tip and the parts that may be
// left out, keeping nothing between calls. statusState() and statusWhy() return at the first case
// that holds, so the order of their tests is the priority. statusFileDroppable() builds its parts
// with the same helpers as statusFile(), because the label finds them by searching the text: a
// part spelled differently would never be dropped.
bool noteShown(const SessionState &state)
{
    return state.armed && state.autoNote != SessionState::AutoNote::None;
}

// " 14:02:11" after "uploaded"; empty for the other notes.
QString noteTime(const SessionState &state)
{
    return state.autoNote == SessionState::AutoNote::Uploaded
               ? messages::autoNoteTime(state.autoNoteTime)
               : QString();
}

QString sizePart(const SessionState &state)
{
    if (state.file.isEmpty() || noteShown(state))
        return {};
    return messages::sizePart(state.imageSize);
}
} // namespace

QString statusState(const SessionState &state)
{
    if (state.upload == SessionState::Upload::Running) {
        // Another file was loaded meanwhile: the file beside it is not the one being sent.
        return messages::uploadingState(
            state.progress.percent,
            session::sentWhatIsLoaded(state)
                ? QString()
                : firmware::shownPath(QFileInfo(state.uploadFile).fileName()));
    }
    const QString device = messages::presenceStatus(state.board);
    const QString dot = messages::stateSeparator();
    // A failed load is tested before the last upload's outcome, so it wins where both hold; a
    // loaded file comes after both.
    if (state.fileState == SessionState::File::LoadFailed)
        return messages::loadFailedState() + dot + device;
    if (session::outcomeShown(state))
        return messages::outcomeStatus(*state.outcome) + dot + device;
    if (state.fileState == SessionState::File::Loaded)
        return messages::loadedState() + dot + device;
    return device;
}

QString statusWhy(const SessionState &state)
{
    if (session::outcomeShown(state)) {
        if (const QString next = messages::outcomeWords(*state.outcome).nextStep; !next.isEmpty())
            return next;
    }
    // A board that cannot be used is explained only while no upload runs.
    if (state.upload != SessionState::Upload::Running &&
        state.board.state == Presence::State::NotUsable)
        return messages::notReady(state.board);
    return statusState(state);
}

QString statusDevicePart(const QString &state)
{
    // The last separator counts, and it belongs to the part: "Upload done · Device ready" gives "
    // · Device ready", so dropping that leaves "Upload done".
    const int at = state.lastIndexOf(messages::stateSeparator());
    return at < 0 ? QString() : state.mid(at);
}

QString statusFileName(const SessionState &state)
{
    return firmware::shownPath(QFileInfo(state.file).fileName());
}

QString statusFile(const SessionState &state)
{
    QString file = messages::noFile();
    if (noteShown(state))
        file = statusFileName(state) + QLatin1Char(' ') + messages::autoNote(state.autoNote) +
               noteTime(state);
    else if (!state.file.isEmpty())
        file = statusFileName(state) + sizePart(state);
    return file + messages::armedPart(state.armed);
}

QStringList statusFileDroppable(const SessionState &state)
{
    QStringList parts{messages::armedPart(state.armed)};
    if (const QString size = sizePart(state); !size.isEmpty())
        parts << size;
    // Auto Upload's note, "uploaded 14:02:11": its time goes first, then its word; the name
    // stays whole.
    if (noteShown(state)) {
        if (const QString time = noteTime(state); !time.isEmpty())
            parts << time;
        // The space goes with the word, as statusFile() put it there: once " 14:02:11" and "
        // uploaded" are gone, "blink.hex" has no blank left behind it.
        parts << QLatin1Char(' ') + messages::autoNote(state.autoNote);
    }
    return parts;
}
