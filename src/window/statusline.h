// SPDX-License-Identifier: MIT
#pragma once

// The window's one-line summary of what is going on, made from values so that it can be checked
// without a window. The device's state and whether an upload runs come from the core each time;
// only what the window was told by events (the last upload, the last load) is kept here.
#include "device/session.h"

#include <QString>
#include <QStringList>

// "Upload done · Device ready": the upload that runs or ran last, or the file's state, and
// the board.
QString statusState(const SessionState &state);
// " · Device ready" in "Upload done · Device ready": the part of statusState() that gives way
// where the bar is short; empty where the state names the device alone.
QString statusDevicePart(const QString &state);
// "blink.hex (5000 B) | Auto off", or while armed "blink.hex uploaded 14:02:11 | Auto armed":
// what Upload and Auto Upload act on.
QString statusFile(const SessionState &state);
// "blink.hex": the part of statusFile() that must stay whole; it gives way only where nothing
// else is left to go.
QString statusFileName(const SessionState &state);
// The parts of statusFile() that give way where the bar is short, first first: " | Auto armed"
// (the button shows it too), then " (5000 B)", then Auto Upload's note (its time first).
QStringList statusFileDroppable(const SessionState &state);
// What the state's tool tip says: the whole reason and what to do, where the bar has room only
// for its gist.
QString statusWhy(const SessionState &state);
