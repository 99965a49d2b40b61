// SPDX-License-Identifier: MIT
#include "device/boardfleet.h"

#include <libusb.h>

BoardFleet::BoardFleet(FileFollower *file, const BoardSelector &which, int count, QObject *parent)
    : QObject(parent), file(file), which(which), count(count)
{
    qRegisterMetaType<FleetTally>();
}

BoardFleet::~BoardFleet() = default;

int BoardFleet::start()
{
    DeviceOptions watching;
    watching.target = which;
    watching.probe = false;
    watcher = std::make_unique<DeviceService>(watching);
    if (watcher->initError() != LIBUSB_SUCCESS)
        return watcher->initError();
    connect(watcher.get(), &DeviceService::attachedChanged, this, &BoardFleet::onAttached);
    watcher->start();
    // Known at once, whether or not device events arrive here.
    QVector<DeviceAddress> wanted;
    for (const DeviceAddress &at : DeviceService::attachedDevices())
        if (which.matches(at))
            wanted << at;
    onAttached(wanted);
    return LIBUSB_SUCCESS;
}

void BoardFleet::stop(bool interrupt)
{
    stopping = true;
    for (auto &entry : boards) {
        if (entry.second.uploader)
            entry.second.uploader->disarm();
        if (interrupt && entry.second.device)
            entry.second.device->interrupt();
    }
    finishIfDone();
}

void BoardFleet::onAttached(const QVector<DeviceAddress> &attached)
{
    for (const DeviceAddress &at : attached) {
        auto it = boards.find(at);
        if (it == boards.end())
            addBoard(at);
        else
            it->second.gone = false;
    }
    for (auto &entry : boards)
        if (!attached.contains(entry.first) && !entry.second.gone)
            leave(entry.second);
}

void BoardFleet::addBoard(const DeviceAddress &at)
{
    if (stopping)
        return;
    Board &board = boards[at];
    board.where = at;
    DeviceOptions watching;
    watching.target.address = at;
    board.device = std::make_unique<DeviceService>(watching);
    if (board.device->initError() != LIBUSB_SUCCESS) {
        emit boardFailed(at, board.device->initError());
        return;
    }
    DeviceService *device = board.device.get();
    // Before the uploader's own: a board is told found before its upload starts.
    connect(device, &DeviceService::presenceChanged, this,
            [this, at](const PresenceChange &change) { onBoardPresence(at, change); });
    board.uploader = std::make_unique<AutoUploader>(device, file);
    AutoUploader *uploader = board.uploader.get();
    uploader->setStartCheck(startCheck);
    connect(uploader, &AutoUploader::event, this,
            [this, at](const AutoEvent &event) { emit autoEvent(at, event); });
    connect(device, &DeviceService::progress, this, &BoardFleet::progress);
    connect(device, &DeviceService::uploadFinished, this, &BoardFleet::onUploadFinished);
    // With the uploads under way enough to reach the count, a board that arrives now waits: it
    // is armed only if one of them fails.
    if (!enoughUnderWay())
        uploader->arm();
    device->start();
}

bool BoardFleet::enoughUnderWay() const
{
    if (count <= 0)
        return false;
    int running = 0;
    for (const auto &entry : boards)
        if (entry.second.uploader && entry.second.uploader->uploading())
            ++running;
    return counts.uploaded + running >= count;
}

void BoardFleet::onBoardPresence(const DeviceAddress &at, const PresenceChange &change)
{
    auto it = boards.find(at);
    // The watcher's list decides when a board has left: told once, in leave().
    if (it == boards.end() || it->second.gone || change.kind == PresenceChange::Kind::Departed)
        return;
    Board &board = it->second;
    PresenceChange told = change;
    if (!board.told) {
        board.told = true;
        told.kind = PresenceChange::Kind::Arrived;
    }
    emit presenceChanged(told);
}

void BoardFleet::leave(Board &board)
{
    board.gone = true;
    if (board.told) {
        PresenceChange change;
        change.kind = PresenceChange::Kind::Departed;
        change.before = board.device->presence();
        // A board that left is still the one this is about, whatever its service saw last.
        change.before.where = board.where;
        if (!change.before.attached())
            change.before.state = Presence::State::Ready;
        change.now.where = board.where;
        emit presenceChanged(change);
    }
    removeIfIdle(board.where);
}

void BoardFleet::onUploadFinished(const UploadOutcome &outcome)
{
    outcome.succeeded() ? ++counts.uploaded : ++counts.failed;
    emit uploadFinished(outcome, counts);
    if (count > 0 && counts.uploaded >= count && !stopping)
        stop(false); // enough: uploads under way end first
    // One failed: boards that waited for the count may be needed after all.
    for (auto &entry : boards)
        if (!stopping && !entry.second.gone && entry.second.uploader &&
            !entry.second.uploader->armed() && !enoughUnderWay())
            entry.second.uploader->arm();
    for (auto &entry : boards)
        if (entry.second.gone)
            removeIfIdle(entry.first);
    finishIfDone();
}

// A board's device service goes once its last upload has reported; never from inside one of its
// own signals.
void BoardFleet::removeIfIdle(const DeviceAddress &at)
{
    QMetaObject::invokeMethod(
        this,
        [this, at] {
            auto it = boards.find(at);
            if (it == boards.end() || !it->second.gone)
                return;
            if (it->second.uploader && it->second.uploader->uploading())
                return; // its end calls this again
            boards.erase(it);
        },
        Qt::QueuedConnection);
}

bool BoardFleet::uploading() const
{
    for (const auto &entry : boards)
        if (entry.second.uploader && entry.second.uploader->uploading())
            return true;
    return false;
}

void BoardFleet::finishIfDone()
{
    if (!stopping || done || uploading())
        return;
    done = true;
    emit finished();
}
