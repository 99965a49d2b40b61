// SPDX-License-Identifier: MIT
#pragma once

// The objects of --json output, one per line, made from the core's typed results. Every object
// has "event"; those about a device carry "device" ("001/002"), "bus" and "address".
#include "worker/results.h"

#include <QJsonObject>

namespace cli::json {

// {"event": name, and "device", "bus", "address" when `where` names a device (bus 0 does not)}
QJsonObject device(const QString &name, DeviceAddress where);
// {"event": "presence", "state": "ready" | "absent" | "not-ready", and for a device that is
//  not ready "step", "error" (libusb's error name) and "message"}
QJsonObject presence(const Presence &presence);
// {"event": "progress", "percent", "bytes" (of the blocks sent), "total"}
QJsonObject progress(DeviceAddress where, int percent, int bytes, int total);
// {"event": "upload", "result": "completed" | "setup-failed" | "block-failed" | "short-write" |
//  "interrupted", "error", "step", "block", "bytes", "blocks", "seconds"}
QJsonObject upload(const UploadOutcome &outcome);
// {"event": "exit", "status", and "signal" when a signal ended the command}
QJsonObject exit(int status, int signal);

} // namespace cli::json
