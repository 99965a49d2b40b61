// SPDX-License-Identifier: MIT
#pragma once

// The window's one-line summary of what is going on, made from values so that it can be checked
// without a window.
#include "worker/results.h"

#include <QString>

#include <optional>

struct WindowStatus
{
    Presence presence;
    bool uploading = false;
    int percent = 0;
    std::optional<UploadOutcome> lastUpload;
    QString file; // the file the image came from; empty while none has loaded
    int imageSize = 0;
    bool armed = false;
    // While armed: whether the file's current content has reached a board ("uploaded 14:02:11",
    // "changed, waiting for a board"); empty before Auto Upload has said.
    QString autoNote;
    bool loadFailed = false; // a load failed after the last upload began
};

// "Upload done · Device ready": the upload that runs or ran last, and the device.
QString statusState(const WindowStatus &status);
// "blink.hex (5000 B) | Auto off", or while armed "blink.hex uploaded 14:02:11 | Auto armed":
// what Upload and Auto Upload act on.
QString statusFile(const WindowStatus &status);
// "blink.hex": the part of statusFile() that gives way where the bar is short.
QString statusFileName(const WindowStatus &status);
// " (5000 B)": the part of statusFile() that goes first where even the name has no room.
QString statusFileSize(const WindowStatus &status);
// Both, "... | ... | ...".
QString statusLine(const WindowStatus &status);

// The progress bar's text (QProgressBar::format) once an upload has ended: "%p%" after a
// completed one, "Failed at block 12" and the like after a failure.
QString progressText(const UploadOutcome &outcome);

// Console lines for arming and disarming Auto Upload.
QString armedLine(const QString &file);
QString disarmedLine();
