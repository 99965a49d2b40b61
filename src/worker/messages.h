// SPDX-License-Identifier: MIT
#pragma once

// Every line a person reads about the device, made from the typed results in one place, so the
// window's console and vantrel-cli say the same words.
#include "worker/results.h"

#include <QString>
#include <QStringList>

namespace messages {

QString errorName(int libusbError);

QString found();        // "Found USB Device!"
QString disconnected(); // "USB Device disconnected"
// "USB Device found but not ready (LIBUSB_ERROR_ACCESS): install the udev rule ..."
QString notReady(const Presence &presence);
// The reason alone, with its fix: "LIBUSB_ERROR_BUSY: another program holds it".
QString notReadyReason(SetupStep step, int error);
// One line for any presence state, for a status line or a one-shot probe.
QString presenceLine(const Presence &presence);
// The line for a change from `before` to `now` while watching: empty when there is nothing new
// to tell (the same state again, or a device absent from the start).
QString presenceChange(const Presence &before, const Presence &now);
// Short texts for a status bar: "No device", "Device ready", "Not usable: busy".
QString presenceStatus(const Presence &presence);
// "Upload done", "Upload failed at block 3", ... for a status bar.
QString outcomeStatus(const UploadOutcome &outcome);

QString detachedDriver(); // "Detached kernel driver"
// The lines of an upload whose set-up failed: the failure, and for a device that could not be
// found or opened, the line that says which it is.
QStringList setupFailed(const UploadOutcome &outcome);
// The error line of a failed, short or interrupted block (or an upload interrupted after its
// last block, before the start report).
QString blockFailed(const UploadOutcome &outcome);
QString startingApplication(); // "Starting Application..."
// The warning for a start report the device stalled or did not answer.
QString startRefused(int libusbError);
QString uploadSummary(const UploadOutcome &outcome);

QString alreadyRunning();
QString stillInBootloader();

// Auto Upload's word for a board that stayed after its upload failed: "the last upload to this
// board failed at block K of N; it is sent again when ..."
QString lastUploadFailed(const UploadOutcome &outcome);

} // namespace messages
