// SPDX-License-Identifier: MIT
#pragma once

// Every line a person reads about the device, made from the typed results in one place, so the
// window's console and vantrel-cli say the same words.
#include "worker/results.h"

#include <QString>
#include <QStringList>

namespace messages {

// The system the program runs on, where what holds differs: what stops vantrel-cli, and what
// keeps a board from being opened.
enum class Host
{
    Unix,
    Windows,
};
// The system this build is for (thishost.cpp, thishost_win.cpp: CMake picks one).
Host thisHost();

// A line for people and how much it matters: the window shows every one in its console, the
// command line sends errors and warnings to standard error and a result to standard output.
struct Line
{
    enum class Level
    {
        Info,
        Result, // the line that sums up an upload that went well
        Warning,
        Error,
    };
    QString text;
    Level level = Level::Info;
    bool operator==(const Line &o) const { return text == o.text && level == o.level; }
};
using Lines = QVector<Line>;

// Every line an upload's outcome makes, in order: the set-up, the failure and what to do, or the
// start of the application and the summary.
Lines outcomeLines(const UploadOutcome &outcome);
// The line for a change of what is attached: "Found USB Device!", the reason a board is not
// usable, or "USB Device disconnected".
Line presenceLine(const PresenceChange &change);
// That no board is attached; naming the board asked for when `which` selects one, and the
// boards that are attached instead.
QString noBoard(const BoardSelector &which = {}, const QVector<DeviceAddress> &attached = {});

QString errorName(int libusbError);
// "03EB:2067", the bootloader's USB vendor and product id as lsusb writes them.
QString deviceId();

// A count with its noun, singular for one: "1 byte", "256 bytes", "1 block", "0 blocks".
QString bytesText(qint64 count);
QString blocksText(qint64 count);

QString found();        // "Found USB Device!"
QString disconnected(); // "USB Device disconnected"
// "USB Device found but not ready (LIBUSB_ERROR_ACCESS): install the udev rule ..."
QString notReady(const Presence &presence);
// What to do about a board that is attached but could not be opened, for libusb's `error`: on
// Unix "install the udev rule 60-vantrel.rules, then replug the device" for LIBUSB_ERROR_ACCESS.
QString openFix(int error, Host host = thisHost());
// vantrel-cli's help on what stops an upload and how the program then ends, in lines that fit
// 80 columns: signals on Unix; Ctrl+C, Ctrl+Break and closing the console on Windows.
QString stoppingHelp(Host host = thisHost());
// The reason alone, with its fix: "LIBUSB_ERROR_BUSY: another program holds it".
QString notReadyReason(SetupStep step, int error);
// One line for any presence state, for a status line or a one-shot probe.
QString presenceLine(const Presence &presence);
// Short texts for a status bar: "No device", "Device ready", "Not usable: busy".
QString presenceStatus(const Presence &presence);
// "Upload done", "Upload failed at block 3 of 5", "No board attached", ... for a status bar.
QString outcomeStatus(const UploadOutcome &outcome);
// "block 3 of 5": the failed block counted from 1, of the image's blocks.
QString blockOf(const UploadOutcome &outcome);

QString detachedDriver(); // "Detached kernel driver"
// The lines of an upload whose set-up failed: the failure, and for a device that could not be
// found or opened, the line that says which it is.
QStringList setupFailed(const UploadOutcome &outcome);
// The error line of a failed, short or interrupted block (or an upload interrupted after its
// last block, before the start report).
QString blockFailed(const UploadOutcome &outcome);
QString startingApplication(); // "Starting Application..."
// The warning for a start report the device stalled, did not answer or took only in part.
QString startRefused(const UploadOutcome &outcome);
// A progress bar's word for an upload whose start report the board did not take.
QString notStarted(); // "Not started"
// The same, with what to do: "...: if the board is still in its bootloader, reset it".
QString startRefusedNextStep(const UploadOutcome &outcome);
QString uploadSummary(const UploadOutcome &outcome);

QString alreadyRunning();
QString stillInBootloader();

// Auto Upload's word for a board that stayed after its upload failed: "the last upload to this
// board failed at block K of N; it is sent again when ..."
// `canRearm`: the front end can arm Auto Upload again (the window; not vantrel-cli auto).
QString lastUploadFailed(const UploadOutcome &outcome, bool canRearm);

} // namespace messages
