// SPDX-License-Identifier: MIT
#pragma once

// What a device operation found, as values: both front ends decide what to show from these,
// never from the text of a line.
#include "worker/devicelist.h"
#include "worker/uploadreport.h"

#include <QMetaType>
#include <QVector>
#include <QtGlobal>

// The device set-up, step by step; a failure names the step that failed.
enum class SetupStep
{
    Ready,       // opened, configured, interface 0 claimed
    NotAttached, // no 03EB:2067 device (or not the one asked for) is on the bus
    Open,        // attached, but libusb could not open it
    Detach,      // a kernel driver is bound and would not let go
    Configure,   // the device refused configuration 1
    Claim,       // interface 0 could not be claimed
};

struct Presence
{
    enum class State
    {
        Absent,
        Ready,
        NotUsable, // attached, but the set-up failed at `step` with `error`
        Leaving,   // took the start report and is on its way to its application: it is sent
                   // nothing until it has left or stayed past the grace time
    };

    State state = State::Absent;
    DeviceAddress where;
    SetupStep step = SetupStep::NotAttached;
    int error = 0; // libusb's error code of the failed step
    // The look that found it detached a kernel driver to set it up: told once, with the news.
    bool detachedDriver = false;

    bool ready() const { return state == State::Ready; }
    bool attached() const { return state != State::Absent; }
    // Same state, same device, same reason: nothing new to tell a person.
    bool sameAs(const Presence &other) const
    {
        return state == other.state && where == other.where && step == other.step &&
               error == other.error;
    }
};

// A change of what is attached, told once: a board arrived (ready or not usable), its state or
// reason changed while it stayed, or it left. A board that comes back at another address has left
// and arrived.
struct PresenceChange
{
    enum class Kind
    {
        Arrived,
        Changed,
        Departed,
    };
    Kind kind = Kind::Arrived;
    Presence now;
    Presence before;
    // The board the change is about: for a departure the one that left.
    const DeviceAddress &board() const { return kind == Kind::Departed ? before.where : now.where; }
};

// How far an upload has come: image bytes covered by the data reports the device accepted, of
// the image's total, and their share in percent (bytes * 100 / total, 100 once every block went).
struct UploadProgress
{
    DeviceAddress where;
    int total = 0;
    int bytes = 0;
    int percent = 0;
};

// The share of `total` that `bytes` are, in whole percent: 100 for an empty total (nothing is
// left to send). The one formula of every progress figure.
inline int percentOf(qint64 bytes, qint64 total)
{
    return total > 0 ? int(bytes * 100 / total) : 100;
}

// Several boards' uploads as one: bytes and totals summed, the percent of the sums.
inline UploadProgress combinedProgress(const QVector<UploadProgress> &each)
{
    UploadProgress all;
    for (const UploadProgress &one : each) {
        all.total += one.total;
        all.bytes += one.bytes;
    }
    all.percent = percentOf(all.bytes, all.total);
    return all;
}

struct UploadOutcome
{
    enum class Result
    {
        Completed,   // every block accepted, start report sent
        SetupFailed, // the device could not be prepared: `step` and `error` say why
        BlockFailed, // block `block` failed with `error`; no start report
        ShortWrite,  // block `block` was only `accepted` bytes long on the wire; no start report
        Interrupted, // stopped before block `block` (== blocks: the start report) on request;
                     // no start report
    };

    Result result = Result::SetupFailed;
    DeviceAddress where;
    SetupStep step = SetupStep::NotAttached;
    int error = 0;
    // NotAttached: the board asked for, and the 03EB:2067 devices attached instead.
    BoardSelector asked;
    QVector<DeviceAddress> others;
    int block = 0;
    int accepted = 0;
    bool detachedDriver = false;
    // Completed: the device answered the start report with a stall (it is there and said no),
    // not at all (a time-out), or took only `startAccepted` of its bytes; `startError` is
    // libusb's code of the first two, 0 for the last.
    bool startRefused = false;
    int startError = 0;
    int startAccepted = 0;
    int bytes = 0;  // image size
    int blocks = 0; // data reports accepted
    qint64 elapsedMs = 0;

    bool succeeded() const { return result == Result::Completed; }
    // The board took the start report: it leaves for its application, some time later.
    bool startTaken() const { return succeeded() && !startRefused; }
    // Whether any report reached the device, so its flash may have changed.
    bool sendingBegan() const { return result != Result::SetupFailed; }
    // Interrupted after its last block went, before the start report.
    bool stoppedAtStart() const
    {
        return result == Result::Interrupted &&
               std::size_t(block) >= upload::blockCount(std::size_t(bytes));
    }
    // The board as a failed set-up left it: attached, but not usable at `step`.
    Presence setupPresence() const
    {
        Presence presence;
        presence.state = Presence::State::NotUsable;
        presence.where = where;
        presence.step = step;
        presence.error = error;
        return presence;
    }
};

Q_DECLARE_METATYPE(Presence)
Q_DECLARE_METATYPE(PresenceChange)
Q_DECLARE_METATYPE(UploadProgress)
Q_DECLARE_METATYPE(UploadOutcome)
