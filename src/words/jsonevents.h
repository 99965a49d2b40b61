// SPDX-License-Identifier: MIT
#pragma once

// The objects of --json output, one per line, made from the core's typed results. Every object
// has "event"; those about a device carry "device" ("001/002"), "bus", "address" and, where
// libusb can tell it, "port" ("1-1.2").
#include "device/autoupload.h"
#include "device/boardfleet.h"
#include "firmware/firmwarefile.h"
#include "firmware/firmwareformat.h"
#include "worker/results.h"

#include <QJsonObject>

namespace json {

// {"event": name, and "device", "bus", "address", "port" when `where` names a device (bus 0
//  does not)}
QJsonObject device(const QString &name, const DeviceAddress &where);
// {"event": "presence", "state": "ready" | "absent" | "not-ready", and for a device that is
//  not ready "step", "error" (libusb's error name) and "message"}
QJsonObject presence(const Presence &presence);
// The same for a change; a departure names the board that left.
QJsonObject presence(const PresenceChange &change);
// {"event": "progress", "percent", "bytes" (of the blocks sent), "total" (the image's size)}
QJsonObject progress(const UploadProgress &progress);
// {"event": "upload", "result": "completed" | "setup-failed" | "block-failed" | "short-write" |
//  "interrupted", "error", "step", "block", "bytes", "blocks", "seconds"}
QJsonObject upload(const UploadOutcome &outcome);
// {"event": "file", "file", "result", "format": "hex" | "elf" | "bin", "bytes", "sha256",
//  "usage", "notes"}: an image read, at the start ("loaded"), changed, or usable again.
enum class FileResult
{
    Loaded,
    Changed,
    Usable,
};
QJsonObject file(const QString &shown, FileResult result, const FollowedImage &image);
// {"event": "file", "file", "result": "unreadable" | "invalid", "format" (what it was read as;
//  "none" for a file that could not be read at all), "message"}
QJsonObject file(const QString &shown, const firmware::FirmwareFileError &error);
// {"event": "waiting", and "seconds" when the wait has a limit}
QJsonObject waiting(int seconds = 0);
// {"event": "armed", "file", "format", "bytes", "sha256"}: auto follows the file.
QJsonObject armed(const QString &shown, const FollowedImage &image);
// {"event": "upload-started", device, "trigger", "bytes", "sha256"}
QJsonObject uploadStarted(const DeviceAddress &at, AutoTrigger trigger, const FollowedImage &image);
// {"event": "skipped" | "still-in-bootloader" | "last-upload-failed", device}
QJsonObject boardNote(AutoEvent::Kind kind, const DeviceAddress &at);
// upload(outcome) with auto's tally so far, "uploaded" and "failed".
QJsonObject upload(const UploadOutcome &outcome, const FleetTally &tally);
// {"event": "tally", "uploaded", "failed"}
QJsonObject tally(const FleetTally &tally);
// {"event": "info", "file", "format", "bytes", "ranges": [{"first", "last"}], "sha256"}
QJsonObject info(const QString &shown, const firmware::LoadedFirmware &file, const QString &digest);
// {"event": "exit", "status", and "signal" (its name) when a signal ended the command}
QJsonObject exit(int status, const QString &signal);

} // namespace json
