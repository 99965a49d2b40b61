// SPDX-License-Identifier: MIT
#pragma once

// The objects of --json output, one per line, made from the core's typed results. Every object
// has "event"; those about a device carry "device" ("001/002"), "bus", "address" and, where
// libusb can tell it, "port" ("1-1.2").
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
// {"event": "file", "file", "result", "format": "hex" | "elf" | "bin", or "none" for a file
//  that could not be read at all}; the caller adds what the result has ("bytes", "message"...).
QJsonObject file(const QString &shown, const QString &result, firmware::Format format);
// {"event": "exit", "status", and "signal" (its name) when a signal ended the command}
QJsonObject exit(int status, const QString &signal);

} // namespace json
