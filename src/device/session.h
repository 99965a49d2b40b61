// SPDX-License-Identifier: MIT
#pragma once

// What a session of the window is at, as one value: the file that Upload and Auto Upload act
// on, the board, the upload that runs or ran last, and Auto Upload. Made by folding the core's
// events into it in the order they come, by plain functions; the window's status line, progress
// bar and buttons are pure functions of it, never of the order in which the events arrived.
#include "worker/results.h"

#include <QDateTime>
#include <QString>

#include <optional>

struct SessionState
{
    enum class File
    {
        None,       // nothing loaded yet
        Loaded,     // `file` loaded; the last read of it went well
        LoadFailed, // a later read failed: `file` and its image stay as the last good load left
                    // them
    };
    enum class Upload
    {
        Idle,     // none since the file loaded
        Running,  // `uploadFile` is being sent: `progress`
        Finished, // `outcome` tells how the upload of `uploadFile` ended
    };

    File fileState = File::None;
    QString file; // empty while nothing has loaded
    int imageSize = 0;
    Presence board;
    bool boardSeen = false; // a board has been attached at some time
    int loads = 0;          // counts the loads: which one an upload sent
    Upload upload = Upload::Idle;
    QString uploadFile;
    int uploadLoad = 0; // the load the running or last upload sent
    UploadProgress progress;
    std::optional<UploadOutcome> outcome;
    // While armed: whether the file's current content has reached a board.
    enum class AutoNote
    {
        None, // Auto Upload has not said yet
        Waiting,
        Changed,     // the file changed, no board has it yet
        Unusable,    // the file cannot be used
        UsableAgain, // the file loads again, no board has it yet
        Uploading,
        Uploaded, // at `autoNoteTime`
        NotUploaded,
    };
    bool armed = false;
    AutoNote autoNote = AutoNote::None;
    QDateTime autoNoteTime;
};

namespace session {

// A file loaded: it is what both buttons act on now. An upload that runs goes on (it sends
// what was loaded before); one that has ended is old news.
void loaded(SessionState &state, const QString &file, int imageSize);
// Auto Upload read the file and sends what it read: loaded, and the running upload's.
void sending(SessionState &state, const QString &file, int imageSize);
// A read of the file failed: the file and its image stay, the last upload's end is old news.
void loadFailed(SessionState &state);
void presence(SessionState &state, const Presence &presence);
// An upload of the loaded file's image begins.
void uploadStarted(SessionState &state, int total);
void progressed(SessionState &state, const UploadProgress &progress);
void uploadFinished(SessionState &state, const UploadOutcome &outcome);

// The running or last upload sent what is loaded now.
bool sentWhatIsLoaded(const SessionState &state);
// Whether the upload that ended still is the news: it sent what is loaded now, and what it
// says has not been overtaken ("No board attached" with a board there now).
bool outcomeShown(const SessionState &state);

} // namespace session
