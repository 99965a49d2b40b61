// SPDX-License-Identifier: MIT
#include "device/session.h"

namespace session {

namespace {
// Folds events into a SessionState and tells whether the last upload's outcome still counts. Each
// load raises `loads`, and an upload keeps the number it sent in `uploadLoad`, so comparing the
// two shows whether something was loaded since. A new load or a failed one clears a finished
// outcome, but leaves a running upload alone.
void forgetOutcome(SessionState &state)
{
    if (state.upload != SessionState::Upload::Finished)
        return;
    state.upload = SessionState::Upload::Idle;
    state.outcome.reset();
}
} // namespace

void loaded(SessionState &state, const QString &file, int imageSize)
{
    ++state.loads;
    state.fileState = SessionState::File::Loaded;
    state.file = file;
    state.imageSize = imageSize;
    forgetOutcome(state);
}

void sending(SessionState &state, const QString &file, int imageSize)
{
    // Must come first, as it raises `loads`: from 3 to 4, say, so that `uploadLoad` becomes 4 and
    // matches.
    loaded(state, file, imageSize);
    state.uploadFile = file;
    state.uploadLoad = state.loads;
}

void loadFailed(SessionState &state)
{
    // With nothing loaded before, there is no good load to keep, so the state stays None.
    if (state.fileState != SessionState::File::None)
        state.fileState = SessionState::File::LoadFailed;
    forgetOutcome(state);
}

void presence(SessionState &state, const Presence &presence)
{
    state.board = presence;
    if (presence.attached())
        state.boardSeen = true;
}

void uploadStarted(SessionState &state, int total)
{
    state.upload = SessionState::Upload::Running;
    state.uploadFile = state.file;
    state.uploadLoad = state.loads;
    state.outcome.reset();
    state.progress = UploadProgress{};
    state.progress.total = total;
}

void progressed(SessionState &state, const UploadProgress &progress)
{
    // Progress that arrives after the upload's end is dropped.
    if (state.upload == SessionState::Upload::Running)
        state.progress = progress;
}

void uploadFinished(SessionState &state, const UploadOutcome &outcome)
{
    state.upload = SessionState::Upload::Finished;
    state.outcome = outcome;
}

bool sentWhatIsLoaded(const SessionState &state)
{
    return state.uploadLoad == state.loads;
}

bool outcomeShown(const SessionState &state)
{
    // An upload that ended after another load has its outcome kept but not shown.
    if (state.upload != SessionState::Upload::Finished || !state.outcome ||
        !sentWhatIsLoaded(state))
        return false;
    // "No board attached" is overtaken by a board that is there now.
    const bool noBoard = state.outcome->result == UploadOutcome::Result::SetupFailed &&
                         state.outcome->step == SetupStep::NotAttached;
    return !(noBoard && state.board.attached());
}

} // namespace session
