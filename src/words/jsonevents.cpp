// SPDX-License-Identifier: MIT
#include "words/jsonevents.h"

#include "words/messages.h"

#include "firmware/image.h"

#include <QJsonArray>

namespace json {

namespace {

// Gives the "step" value that presence() and upload() write. The switch names each step and has no
// default, so a compiler can point at a step added later. Claim leaves by the return at the end,
// which also gives the function a value on every path.
QString stepName(SetupStep step)
{
    switch (step) {
    case SetupStep::Ready:
        return QStringLiteral("ready");
    case SetupStep::NotAttached:
        return QStringLiteral("not-attached");
    case SetupStep::Open:
        return QStringLiteral("open");
    case SetupStep::Detach:
        return QStringLiteral("detach");
    case SetupStep::Configure:
        return QStringLiteral("configure");
    case SetupStep::Claim:
        break;
    }
    return QStringLiteral("claim");
}

// Works like stepName(): Interrupted breaks out to the last return. The words are part of the
// output that scripts read, so changing one changes the format.
QString resultName(UploadOutcome::Result result)
{
    switch (result) {
    case UploadOutcome::Result::Completed:
        return QStringLiteral("completed");
    case UploadOutcome::Result::SetupFailed:
        return QStringLiteral("setup-failed");
    case UploadOutcome::Result::BlockFailed:
        return QStringLiteral("block-failed");
    case UploadOutcome::Result::ShortWrite:
        return QStringLiteral("short-write");
    case UploadOutcome::Result::Interrupted:
        break;
    }
    return QStringLiteral("interrupted");
}

} // namespace

// Starts the object that the presence, progress, upload, upload-started and board-note events then
// extend. With bus 0 the result holds "event" alone, so a reader must test for "device" before
// using it.
QJsonObject device(const QString &name, const DeviceAddress &where)
{
    QJsonObject object{{QStringLiteral("event"), name}};
    // Bus 0 is no bus: nothing was found to name.
    if (where.bus != 0) {
        object.insert(QStringLiteral("device"), where.text());
        object.insert(QStringLiteral("bus"), where.bus);
        object.insert(QStringLiteral("address"), where.address);
        // An unknown port leaves the key out instead of writing an empty string.
        if (!where.port.isEmpty())
            object.insert(QStringLiteral("port"), where.port);
    }
    return object;
}

// "step", "error" and "message" are added for NotUsable alone; the other states are complete with
// "state" and whatever device() could name.
QJsonObject presence(const Presence &presence)
{
    QJsonObject object = device(QStringLiteral("presence"), presence.where);
    switch (presence.state) {
    case Presence::State::Ready:
        object.insert(QStringLiteral("state"), QStringLiteral("ready"));
        break;
    case Presence::State::Absent:
        object.insert(QStringLiteral("state"), QStringLiteral("absent"));
        break;
    case Presence::State::Leaving:
        object.insert(QStringLiteral("state"), QStringLiteral("leaving"));
        break;
    case Presence::State::NotUsable:
        object.insert(QStringLiteral("state"), QStringLiteral("not-ready"));
        object.insert(QStringLiteral("step"), stepName(presence.step));
        object.insert(QStringLiteral("error"), messages::errorName(presence.error));
        // The same cause and fix as on the console. Claim with LIBUSB_ERROR_BUSY gives "interface
        // busy, LIBUSB_ERROR_BUSY: another program holds it; close that program".
        object.insert(QStringLiteral("message"),
                      messages::notReadyReason(presence.step, presence.error));
        break;
    }
    return object;
}

QJsonObject presence(const PresenceChange &change)
{
    if (change.kind != PresenceChange::Kind::Departed)
        return presence(change.now);
    // A departure is written as a fresh Presence in which only the address is set, so its "state"
    // is the one a default-built Presence holds. The address comes from change.board(), not from
    // change.now.
    Presence gone;
    gone.where = change.board();
    return presence(gone);
}

QJsonObject progress(const UploadProgress &progress)
{
    QJsonObject object = device(QStringLiteral("progress"), progress.where);
    object.insert(QStringLiteral("percent"), progress.percent);
    object.insert(QStringLiteral("bytes"), progress.bytes);
    object.insert(QStringLiteral("total"), progress.total);
    return object;
}

// The keys depend on the result: the switch adds those of one result, and the lines after it add
// the block and the totals that the results other than SetupFailed share.
QJsonObject upload(const UploadOutcome &outcome)
{
    QJsonObject object = device(QStringLiteral("upload"), outcome.where);
    object.insert(QStringLiteral("result"), resultName(outcome.result));
    switch (outcome.result) {
    case UploadOutcome::Result::SetupFailed:
        object.insert(QStringLiteral("step"), stepName(outcome.step));
        // With no board attached there is no libusb error to name, so "step" alone tells the
        // reason.
        if (outcome.step != SetupStep::NotAttached)
            object.insert(QStringLiteral("error"), messages::errorName(outcome.error));
        // Returns before the block, the totals and the time are added: a setup failure carries
        // none of them.
        return object;
    case UploadOutcome::Result::BlockFailed:
        object.insert(QStringLiteral("error"), messages::errorName(outcome.error));
        break;
    case UploadOutcome::Result::ShortWrite:
        object.insert(QStringLiteral("accepted"), outcome.accepted);
        break;
    case UploadOutcome::Result::Completed:
        // A refused start report does not change "result", which stays "completed"; it shows only
        // as this extra key.
        if (outcome.startRefused)
            object.insert(QStringLiteral("startError"), messages::errorName(outcome.startError));
        break;
    case UploadOutcome::Result::Interrupted:
        break;
    }
    // The index counts from 0, unlike the wording of messages::blockOf(): block 0 here is "block 1
    // of ..." there.
    if (!outcome.succeeded())
        object.insert(QStringLiteral("block"), outcome.block);
    object.insert(QStringLiteral("bytes"), outcome.bytes);
    object.insert(QStringLiteral("blocks"), outcome.blocks);
    // Dividing as double keeps the fraction: 1500 ms becomes 1.5.
    object.insert(QStringLiteral("seconds"), double(outcome.elapsedMs) / 1000.0);
    return object;
}

namespace {
// Every file event has these; what is read as Auto was not read far enough to tell.
QJsonObject fileEvent(const QString &shown, const QString &result, firmware::Format format)
{
    return {{QStringLiteral("event"), QStringLiteral("file")},
            {QStringLiteral("file"), shown},
            {QStringLiteral("result"), result},
            {QStringLiteral("format"), format == firmware::Format::Auto
                                           ? QStringLiteral("none")
                                           : QLatin1String(firmware::formatKeyword(format))}};
}

// Tells what set off an automatic upload, for the "trigger" key of uploadStarted(). FileChange
// takes the return after the switch.
QString triggerName(AutoTrigger trigger)
{
    switch (trigger) {
    case AutoTrigger::Arming:
        return QStringLiteral("arming");
    case AutoTrigger::Arrival:
        return QStringLiteral("arrival");
    case AutoTrigger::FileChange:
        break;
    }
    return QStringLiteral("file-change");
}

// Writes into the caller's object, so that the tally event and an upload that carries a tally use
// the same two keys.
void addTally(QJsonObject &object, const FleetTally &tally)
{
    object.insert(QStringLiteral("uploaded"), tally.uploaded);
    object.insert(QStringLiteral("failed"), tally.failed);
}

// Size and digest together identify the image; file(), armed() and uploadStarted() all add them
// here, so their events can be matched by "sha256".
void addImage(QJsonObject &object, const FollowedImage &image)
{
    object.insert(QStringLiteral("bytes"), image.bytes.size());
    object.insert(QStringLiteral("sha256"), messages::digestText(image.sha256));
}
} // namespace

// A result other than Loaded and Changed is written as "usable", so a new FileResult needs its own
// branch here.
QJsonObject file(const QString &shown, FileResult result, const FollowedImage &image)
{
    QJsonObject object = fileEvent(shown,
                                   result == FileResult::Loaded    ? QStringLiteral("loaded")
                                   : result == FileResult::Changed ? QStringLiteral("changed")
                                                                   : QStringLiteral("usable"),
                                   image.format);
    addImage(object, image);
    object.insert(QStringLiteral("usage"), firmware::usagePercent(std::size_t(image.bytes.size())));
    object.insert(QStringLiteral("notes"), QJsonArray::fromStringList(image.notes));
    return object;
}

// Has no size, digest or usage, since there is no accepted image to take them from. A format of
// Auto becomes "none" in fileEvent().
QJsonObject file(const QString &shown, const firmware::FirmwareFileError &error)
{
    const bool unreadable = error.kind == firmware::FirmwareFileError::Kind::Unreadable;
    QJsonObject object = fileEvent(
        shown, unreadable ? QStringLiteral("unreadable") : QStringLiteral("invalid"), error.format);
    object.insert(QStringLiteral("message"), firmware::commandLineReason(error));
    return object;
}

// Zero, the default, means a wait without a limit and leaves "seconds" out; a negative value does
// the same.
QJsonObject waiting(int seconds)
{
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("waiting")}};
    if (seconds > 0)
        object.insert(QStringLiteral("seconds"), seconds);
    return object;
}

QJsonObject armed(const QString &shown, const FollowedImage &image)
{
    QJsonObject object{
        {QStringLiteral("event"), QStringLiteral("armed")},
        {QStringLiteral("file"), shown},
        {QStringLiteral("format"), QLatin1String(firmware::formatKeyword(image.format))}};
    addImage(object, image);
    return object;
}

QJsonObject uploadStarted(const DeviceAddress &at, AutoTrigger trigger, const FollowedImage &image)
{
    QJsonObject object = device(QStringLiteral("upload-started"), at);
    object.insert(QStringLiteral("trigger"), triggerName(trigger));
    addImage(object, image);
    return object;
}

// Only SameImage and StillInBootloader are told apart. Any other kind comes out as
// "last-upload-failed", so callers must pass none but these three.
QJsonObject boardNote(AutoEvent::Kind kind, const DeviceAddress &at)
{
    switch (kind) {
    case AutoEvent::Kind::SameImage:
        return device(QStringLiteral("skipped"), at);
    case AutoEvent::Kind::StillInBootloader:
        return device(QStringLiteral("still-in-bootloader"), at);
    default:
        break;
    }
    return device(QStringLiteral("last-upload-failed"), at);
}

// The tally is added after the plain upload object is finished, so it is there for a setup failure
// too, although that one returns early.
QJsonObject upload(const UploadOutcome &outcome, const FleetTally &tally)
{
    QJsonObject object = upload(outcome);
    addTally(object, tally);
    return object;
}

QJsonObject tally(const FleetTally &tally)
{
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("tally")}};
    addTally(object, tally);
    return object;
}

// An image without ranges gives an empty "ranges" array, not a missing key. The casts to qint64
// pick one of QJsonValue's integer constructors, as it has none for unsigned types.
QJsonObject info(const QString &shown, const firmware::LoadedFirmware &file, const QString &digest)
{
    QJsonArray ranges;
    for (const firmware::AddressRange &r : file.ranges)
        ranges.append(QJsonObject{{QStringLiteral("first"), qint64(r.first)},
                                  {QStringLiteral("last"), qint64(r.last)}});
    return {{QStringLiteral("event"), QStringLiteral("info")},
            {QStringLiteral("file"), shown},
            {QStringLiteral("format"), QLatin1String(firmware::formatKeyword(file.format))},
            {QStringLiteral("bytes"), file.image.size()},
            {QStringLiteral("ranges"), ranges},
            {QStringLiteral("sha256"), digest}};
}

// "signal" is left out when its name is empty, so its presence tells an end by signal from an
// ordinary one.
QJsonObject exit(int status, const QString &signal)
{
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("exit")},
                       {QStringLiteral("status"), status}};
    if (!signal.isEmpty())
        object.insert(QStringLiteral("signal"), signal);
    return object;
}

} // namespace json
