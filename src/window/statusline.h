// SPDX-License-Identifier: MIT
#pragma once

// The window's one-line summary of what is going on, made from values so that it can be checked
// without a window. The device's state and whether an upload runs come from the core each time;
// only what the window was told by events (the last upload, the last load) is kept here.
#include "worker/results.h"

#include <QString>

#include <optional>

struct WindowStatus
{
    // What the upload part of the state says, from the last event that changed it.
    enum class Upload
    {
        Nothing,    // no file loaded, no upload yet
        Loaded,     // a file loaded since the last upload began: its result is not this file's
        Finished,   // `lastUpload` tells how the last upload ended
        LoadFailed, // a load failed after the last upload began
    };
    Upload upload = Upload::Nothing;
    std::optional<UploadOutcome> lastUpload;
    int percent = 0; // of the running upload, as the core reported it last
    QString file;    // the file the image came from; empty while none has loaded
    int imageSize = 0;
    // While armed: whether the file's current content has reached a board ("uploaded 14:02:11",
    // "changed, waiting for a board"); empty before Auto Upload has said.
    QString autoNote;
};

// "Upload done · Device ready": the upload that runs or ran last, and the device.
QString statusState(const WindowStatus &status, const Presence &presence, bool uploading);
// " · Device ready" in "Upload done · Device ready": the part of statusState() that gives way
// where the bar is short; empty where the state names the device alone.
QString statusDevicePart(const QString &state);
// "blink.hex (5000 B) | Auto off", or while armed "blink.hex uploaded 14:02:11 | Auto armed":
// what Upload and Auto Upload act on.
QString statusFile(const WindowStatus &status, bool armed);
// "blink.hex": the part of statusFile() that must stay whole; it gives way only where nothing
// else is left to go.
QString statusFileName(const WindowStatus &status);
// The parts of statusFile() that give way where the bar is short, first first: " | Auto armed"
// (the button shows it too), then " (5000 B)", then Auto Upload's note (its time first).
QStringList statusFileDroppable(const WindowStatus &status, bool armed);

// The progress bar's text (QProgressBar::format) once an upload has ended: "%p%" after a
// completed one, "Failed at block 3 of 5", "No board attached" and the like after a failure.
QString progressText(const UploadOutcome &outcome);
// What to do about a failed upload, in a sentence that names it: the last of its console lines.
// Empty for an upload that went well.
QString nextStep(const UploadOutcome &outcome);

// Console lines for arming and disarming Auto Upload.
QString armedLine(const QString &file);
QString disarmedLine();
