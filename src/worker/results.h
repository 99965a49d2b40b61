// SPDX-License-Identifier: MIT
#pragma once

// What a device operation found, as values: both front ends decide what to show from these,
// never from the text of a line.
#include "worker/devicelist.h"

#include <QMetaType>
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
    };

    State state = State::Absent;
    DeviceAddress where;
    SetupStep step = SetupStep::NotAttached;
    int error = 0; // libusb's error code of the failed step

    bool ready() const { return state == State::Ready; }
    bool attached() const { return state != State::Absent; }
    // Same state, same device, same reason: nothing new to tell a person.
    bool sameAs(const Presence &other) const
    {
        return state == other.state && where == other.where && step == other.step &&
               error == other.error;
    }
};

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
    int block = 0;
    int accepted = 0;
    bool detachedDriver = false;
    // Completed: the device answered the start report with a stall (it is there and said no)
    // or not at all (a time-out); `startError` says which.
    bool startRefused = false;
    int startError = 0;
    int bytes = 0;  // image size
    int blocks = 0; // data reports accepted
    qint64 elapsedMs = 0;

    bool succeeded() const { return result == Result::Completed; }
    // Whether any report reached the device, so its flash may have changed.
    bool sendingBegan() const { return result != Result::SetupFailed; }
};

Q_DECLARE_METATYPE(Presence)
Q_DECLARE_METATYPE(UploadOutcome)
