// SPDX-License-Identifier: MIT
#pragma once

// Every line a person reads about the device, made from the typed results in one place, so the
// window's console and vantrel-cli say the same words.
#include "device/autoupload.h"
#include "device/boardfleet.h"
#include "device/session.h"
#include "firmware/firmwareformat.h"
#include "worker/results.h"

#include <QDateTime>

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

// The line for a change of what is attached: "Found USB Device!", the reason a board is not
// usable, or "USB Device disconnected".
Line presenceLine(const PresenceChange &change);
// The same, after "Detached kernel driver" when the look that found the board detached one.
Lines presenceLines(const PresenceChange &change);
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
// "block 3 of 5": the failed block counted from 1, of the image's blocks.
QString blockOf(const UploadOutcome &outcome);
// "0.06 s": a duration as every line gives it.
QString secondsText(qint64 ms);

// Everything an upload's end is told with, made by one switch over its result.
struct OutcomeWords
{
    // The lines of the window's console and of vantrel-cli, in order: the set-up, the failure
    // and what to do, or the start of the application and the summary.
    Lines lines;
    // The status bar's gist: "Upload done", "Upload failed at block 3 of 5", "No board attached".
    QString status;
    // The progress bar's text once the upload ended (QProgressBar::format): "%p%" after one
    // that went well, "Failed at block 3 of 5", "Not started", "Not usable: busy".
    QString bar;
    // What to do, in a sentence that names what happened: empty after an upload that went
    // well, else the last line (or the start report's warning with the fix).
    QString nextStep;
    // What a screen reader hears with the progress bar's value: "Upload done.", or nextStep.
    QString spoken;
    // vantrel-cli upload's closing line: "upload failed, the application was not started";
    // empty where the error line said it all (an interrupted upload).
    QString closing;
    // vantrel-cli auto's line for a board, before its tally: "uploaded 5000 bytes in 0.06 s".
    QString bench;
};
OutcomeWords outcomeWords(const UploadOutcome &outcome);
// outcomeWords(outcome).lines and .status.
Lines outcomeLines(const UploadOutcome &outcome);
QString outcomeStatus(const UploadOutcome &outcome);
// "uploaded 5000 bytes in 0.06 s (uploaded 3, failed 0)": a board's line with the tally.
QString benchLine(const UploadOutcome &outcome, int uploaded, int failed);

// What a screen reader hears with an idle and a running progress bar.
QString barIdle();    // "No upload running."
QString barRunning(); // "Upload running."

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
QString uploadSummary(const UploadOutcome &outcome);

QString alreadyRunning();
QString stillInBootloader();

// Auto Upload's word for a board that stayed after its upload failed: "the last upload to this
// board failed at block K of N; it is sent again when ..."
// `canRearm`: the front end can arm Auto Upload again (the window; not vantrel-cli auto).
QString lastUploadFailed(const UploadOutcome &outcome, bool canRearm);

} // namespace messages

namespace messages {

// --- Auto Upload, in the window and in vantrel-cli auto ------------------------------------

// Why an automatic upload began: "armed", "board arrived", "file changed".
QString triggerWords(AutoTrigger trigger);
// The window's first line of a cycle: "[14:02:11] Auto Upload: board arrived".
QString autoCycle(const QDateTime &when, AutoTrigger trigger);
QString autoFlashing(); // "Auto flashing..."
// vantrel-cli auto's: "Auto flashing... (board arrived)".
QString autoFlashing(AutoTrigger trigger);
// "Auto Upload armed: blink.hex is sent to each board that arrives ...": the window's.
QString armedLine(const QString &file);
QString disarmedLine(); // "Auto Upload off"
// vantrel-cli auto's: each board that arrives is sent `shown`, once per arrival.
QString benchArmed(const QString &shown);
QString waitingForBoard(); // "Waiting for a board in its bootloader..."
// The file was written again with the image this board already has.
QString sameImage();
// "blink.hex changed: 5000 bytes, SHA-256 …" and "blink.hex is usable again: …".
QString fileChanged(const QString &shown, const FollowedImage &image);
QString fileUsableAgain(const QString &shown, const FollowedImage &image);
// "blink.hex: <reason> (waiting for a good file)".
QString waitingForGoodFile(const QString &shown, const QString &reason);
QString tally(const FleetTally &tally);       // "Uploaded 3, failed 0"
QString digestText(const QByteArray &sha256); // the SHA-256 in hex

// What the window's status bar says beside the file while Auto Upload is armed:
// "waiting for a board", "uploaded" (its time is autoNoteTime()), ...
QString autoNote(SessionState::AutoNote note);
QString autoNoteTime(const QDateTime &when); // " 14:02:11"

// --- vantrel-cli's own lines -----------------------------------------------------------
QString libusbFailed(int error);     // "unable to start libusb: LIBUSB_ERROR_…"
QString waitingForDevice();          // "Waiting for a device in its bootloader..."
QString noDeviceWithin(int seconds); // "no device became ready within 30 s"
// How a signal ended a command, by `signal`'s name: "interrupted while waiting for a device
// (SIGINT)", "stopped watching (SIGTERM)", "probe interrupted (SIGINT)", "stopped (SIGINT)".
enum class Stopped
{
    Waiting,  // upload --wait, before a device was ready
    Watching, // probe --watch
    Probe,
    Bench, // auto
};
QString stoppedBy(Stopped what, const QString &signal);
// info: "Format: Intel HEX", "Data at 0x0000-0x13FF (5120 bytes)", "SHA-256: …".
QString formatLine(const QString &formatName);
QString dataRange(quint32 first, quint32 last);
QString digestLine(const QString &digest);

// --- the window's own lines and status words ---------------------------------------------
QStringList windowGreeting(); // version, maintainers, libusb started
QString selectFileFirst();    // "Please select hex file"
QString loadFailedState();    // "Load failed"
QString loadedState();        // "Loaded, not uploaded"
// "Uploading 75%", or with another file loaded meanwhile, "Uploading 75% of a.hex".
QString uploadingState(int percent, const QString &otherFile = {});
QString noFile();                // "no file"
QString armedPart(bool armed);   // " | Auto armed", " | Auto off"
QString sizePart(int imageSize); // " (5000 B)"
QString stateSeparator();        // " · "
// The window's buttons: their names (the form's tool tip and the accessible name) and what each
// does, in a plain sentence.
struct ButtonWords
{
    QString name;
    QString description;
};
ButtonWords openButton();   // "Open hex": opens a firmware file of the formats read
ButtonWords uploadButton(); // "Upload"
ButtonWords autoButton();   // "Auto Upload"
// Why a button is disabled, for its tool tip.
QString availableOnceBoardSeen();
QString availableOnceLoaded();
QString availableAfterUpload();
// The title of the box for a file that failed to load, "Unable to parse Intel HEX file": `format`
// is what it was read as (Auto: none), `unreadable` whether it could be read at all.
QString loadFailureTitle(firmware::Format format, bool unreadable);
QString errorBoxTitle(); // "Error"

} // namespace messages
