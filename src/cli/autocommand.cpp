// SPDX-License-Identifier: MIT
// auto FILE [--count N] [--device BUS/ADDR]: the flashing bench. Every board that arrives in
// its bootloader is sent FILE's current image once per arrival, and a waiting board a rebuilt
// file, by the core's Auto Upload rule, until stopped. A watcher that never opens a device
// tells which boards are attached; each board gets a device service of its own (its own libusb
// context and device thread), so boards are flashed in parallel and each one operation at a
// time.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "cli/interruptnotifier.h"
#include "cli/jsonevents.h"
#include "cli/outcomelines.h"
#include "device/autoupload.h"
#include "worker/messages.h"

#include <QEventLoop>
#include <QJsonObject>

#include <libusb.h>

#include <map>
#include <memory>

namespace cli {

namespace {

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

QString hexDigest(const QByteArray &sha256)
{
    return QString::fromLatin1(sha256.toHex());
}

struct Board
{
    std::unique_ptr<DeviceService> device;
    std::unique_ptr<AutoUploader> uploader;
    Presence told;     // the presence last told, so a state is told once
    bool gone = false; // the watcher no longer lists it; it goes once it is idle
    int percent = 0;
};

class Bench : public QObject
{
public:
    Bench(const Options &options, Console &console) : options(options), console(console)
    {
        connect(&interrupt, &InterruptNotifier::interrupted, this, &Bench::onSignal);
        connect(&follower, &FileFollower::changed, this, &Bench::onFileChanged);
        connect(&follower, &FileFollower::unusable, this, &Bench::onFileUnusable);
    }

    int exec(const Firmware &loaded)
    {
        follower.follow(options.file, options.format);
        const QByteArray digest = follower.image() ? follower.image()->sha256 : QByteArray();
        console.out(QStringLiteral("Auto Upload armed: each board that arrives in its bootloader "
                                   "is sent %1, once per arrival; a rebuilt file goes to a "
                                   "waiting board at once")
                        .arg(displayName(options.file)));
        console.event({{QStringLiteral("event"), QStringLiteral("armed")},
                       {QStringLiteral("file"), displayName(options.file)},
                       {QStringLiteral("bytes"), loaded.image.size()},
                       {QStringLiteral("sha256"), hexDigest(digest)}});

        DeviceOptions watching;
        watching.target = options.device;
        watching.probe = false;
        watcher = std::make_unique<DeviceService>(watching);
        if (!started(*watcher))
            return finishStatus;
        connect(watcher.get(), &DeviceService::attachedChanged, this, &Bench::onAttached);
        watcher->start();
        // Known at once, whether or not device events arrive here.
        onAttached(filtered(DeviceService::attachedDevices()));
        if (boards.empty())
            say(QStringLiteral("Waiting for a board in its bootloader..."),
                {{QStringLiteral("event"), QStringLiteral("waiting")}});
        return loop.exec();
    }

private:
    QVector<DeviceAddress> filtered(const QVector<DeviceAddress> &all) const
    {
        QVector<DeviceAddress> wanted;
        for (DeviceAddress at : all)
            if (!options.device || *options.device == at)
                wanted << at;
        return wanted;
    }

    void say(const QString &line, const QJsonObject &event)
    {
        console.out(line);
        console.event(event);
    }

    bool started(const DeviceService &device)
    {
        if (device.initError() == LIBUSB_SUCCESS)
            return true;
        console.message(QStringLiteral("unable to start libusb: %1")
                            .arg(messages::errorName(device.initError())));
        finish(DeviceUnavailable);
        return false;
    }

    void onAttached(const QVector<DeviceAddress> &attached)
    {
        if (stopping)
            return;
        for (DeviceAddress at : attached) {
            auto it = boards.find(at);
            if (it != boards.end())
                it->second.gone = false;
            else
                addBoard(at);
        }
        for (auto &[at, board] : boards) {
            if (!attached.contains(at) && !board.gone) {
                board.gone = true;
                removeIfIdle(at);
            }
        }
    }

    void addBoard(DeviceAddress at)
    {
        DeviceOptions watching;
        watching.target = at;
        Board &board = boards[at];
        board.device = std::make_unique<DeviceService>(watching);
        if (!started(*board.device))
            return;
        DeviceService *device = board.device.get();
        // Before the uploader's own: a board is told found before its upload starts.
        connect(device, &DeviceService::probed, this,
                [this, at](const Presence &presence) { onPresence(at, presence); });
        board.uploader = std::make_unique<AutoUploader>(device, &follower);
        connect(device, &DeviceService::progress, this, [this, at](int percent) {
            if (auto it = boards.find(at); it != boards.end())
                it->second.percent = percent;
        });
        connect(device, &DeviceService::sent, this, [this, at](int bytes) {
            if (auto it = boards.find(at); it != boards.end() && it->second.uploader->uploading())
                console.event(
                    json::progress(at, it->second.percent, bytes,
                                   follower.image() ? follower.image()->bytes.size() : 0));
        });
        connect(board.uploader.get(), &AutoUploader::event, this,
                [this, at](const AutoEvent &event) { onEvent(at, event); });
        board.uploader->arm();
        device->start();
    }

    // The board's device service goes once its last upload has reported; never from inside
    // one of its own signals.
    void removeIfIdle(DeviceAddress at)
    {
        auto it = boards.find(at);
        if (it == boards.end() || !it->second.gone || it->second.uploader->uploading())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, at] {
                auto later = boards.find(at);
                if (later != boards.end() && later->second.gone &&
                    !later->second.uploader->uploading())
                    boards.erase(later);
                finishIfDone();
            },
            Qt::QueuedConnection);
    }

    static QString tag(DeviceAddress at) { return QStringLiteral("[%1] ").arg(at.text()); }

    void onPresence(DeviceAddress at, const Presence &presence)
    {
        auto it = boards.find(at);
        if (finished || it == boards.end() || presence.sameAs(it->second.told))
            return;
        const Presence before = std::exchange(it->second.told, presence);
        const QString line = messages::presenceChange(before, presence);
        if (line.isEmpty())
            return;
        // A board that is there but cannot be used is a problem to fix: an error.
        if (presence.state == Presence::State::NotUsable)
            console.err(tag(at) + line);
        else
            console.out(tag(at) + line);
        Presence named = presence;
        named.where = at; // a board that left is still the one this line is about
        console.event(json::presence(named));
    }

    void onEvent(DeviceAddress at, const AutoEvent &event)
    {
        // After the tally nothing more is said.
        if (finished)
            return;
        using Kind = AutoEvent::Kind;
        switch (event.kind) {
        case Kind::UploadStarted: {
            const QString cause = event.trigger == AutoTrigger::FileChange
                                      ? QStringLiteral("file changed")
                                      : QStringLiteral("board arrived");
            QJsonObject json = json::device(QStringLiteral("upload-started"), at);
            json.insert(QStringLiteral("trigger"), triggerName(event.trigger));
            json.insert(QStringLiteral("bytes"), event.image->bytes.size());
            json.insert(QStringLiteral("sha256"), hexDigest(event.image->sha256));
            say(tag(at) + QStringLiteral("Auto flashing... (%1)").arg(cause), json);
            return;
        }
        case Kind::UploadFinished:
            onFinished(at, *event.outcome);
            return;
        case Kind::SameImage:
            say(tag(at) + QStringLiteral("The file was written again with the same image, which "
                                         "this board has: not sent again"),
                json::device(QStringLiteral("skipped"), at));
            return;
        case Kind::StillInBootloader:
            say(tag(at) + messages::stillInBootloader(),
                json::device(QStringLiteral("still-in-bootloader"), at));
            return;
        case Kind::LastUploadFailed:
            say(tag(at) + messages::lastUploadFailed(*event.outcome),
                json::device(QStringLiteral("last-upload-failed"), at));
            return;
        case Kind::Armed:
        case Kind::Disarmed:
        case Kind::Waiting:
        case Kind::BoardReady:
        case Kind::FileChanged:
        case Kind::FileUnusable:
        case Kind::FileUsable:
        case Kind::Busy:
            // The file's news is told once for all boards, by the follower's own signals; a
            // board alone never waits for another upload.
            return;
        }
    }

    void onFinished(DeviceAddress at, const UploadOutcome &outcome)
    {
        reportOutcome(console, tag(at), outcome);
        outcome.succeeded() ? ++uploaded : ++failed;
        const QString tally = QStringLiteral("(uploaded %1, failed %2)").arg(uploaded).arg(failed);
        QString line;
        switch (outcome.result) {
        case UploadOutcome::Result::Completed:
            line = QStringLiteral("uploaded %1 bytes in %2 s %3")
                       .arg(outcome.bytes)
                       .arg(double(outcome.elapsedMs) / 1000.0, 0, 'f', 2)
                       .arg(tally);
            break;
        case UploadOutcome::Result::SetupFailed:
            line = QStringLiteral("failed, the device was not ready %1").arg(tally);
            break;
        case UploadOutcome::Result::BlockFailed:
        case UploadOutcome::Result::ShortWrite:
        case UploadOutcome::Result::Interrupted:
            line = QStringLiteral("failed at block %1 after %2 s, the application was not "
                                  "started %3")
                       .arg(outcome.block)
                       .arg(double(outcome.elapsedMs) / 1000.0, 0, 'f', 2)
                       .arg(tally);
            break;
        }
        outcome.succeeded() ? console.result(tag(at) + line) : console.err(tag(at) + line);
        QJsonObject json = json::upload(outcome);
        json.insert(QStringLiteral("uploaded"), uploaded);
        json.insert(QStringLiteral("failed"), failed);
        console.event(json);

        if (options.count > 0 && uploaded >= options.count && !stopping) {
            // Enough: nothing new starts; uploads under way end first.
            stopping = true;
            for (auto &entry : boards)
                entry.second.uploader->disarm();
        }
        removeIfIdle(at);
        finishIfDone();
    }

    void onFileChanged(const FollowedImage &image)
    {
        if (stopping || finished || !announcedFile) {
            announcedFile = true; // the first read is the one the start already told of
            return;
        }
        QJsonObject json{{QStringLiteral("event"), QStringLiteral("file")},
                         {QStringLiteral("file"), displayName(options.file)},
                         {QStringLiteral("result"), QStringLiteral("changed")},
                         {QStringLiteral("bytes"), image.bytes.size()},
                         {QStringLiteral("sha256"), hexDigest(image.sha256)}};
        say(QStringLiteral("%1 changed: %2 bytes, SHA-256 %3")
                .arg(displayName(options.file))
                .arg(image.bytes.size())
                .arg(hexDigest(image.sha256)),
            json);
    }

    void onFileUnusable(const firmware::FirmwareFileError &error)
    {
        announcedFile = true;
        if (finished)
            return;
        const bool unreadable = error.kind == firmware::FirmwareFileError::Kind::Unreadable;
        console.message(QStringLiteral("%1: %2 (waiting for a good file)")
                            .arg(displayName(options.file), error.reason));
        console.event({{QStringLiteral("event"), QStringLiteral("file")},
                       {QStringLiteral("file"), displayName(options.file)},
                       {QStringLiteral("result"),
                        unreadable ? QStringLiteral("unreadable") : QStringLiteral("invalid")},
                       {QStringLiteral("message"), error.reason}});
    }

    void onSignal(int signal)
    {
        if (finished)
            return;
        stopSignal = signal;
        stopping = true;
        follower.stop();
        // Each upload under way ends after its current transfer, without the start report.
        for (auto &entry : boards)
            entry.second.device->interrupt();
        finishIfDone();
    }

    void finishIfDone()
    {
        if (!stopping || finished)
            return;
        for (const auto &entry : boards)
            if (entry.second.uploader && entry.second.uploader->uploading())
                return;
        console.result(QStringLiteral("Uploaded %1, failed %2").arg(uploaded).arg(failed));
        console.event({{QStringLiteral("event"), QStringLiteral("tally")},
                       {QStringLiteral("uploaded"), uploaded},
                       {QStringLiteral("failed"), failed}});
        if (stopSignal)
            console.message(QStringLiteral("stopped (%1)").arg(signalName(stopSignal)));
        finish(stopSignal ? statusForSignal(stopSignal) : Success);
    }

    void finish(int status)
    {
        if (finished)
            return;
        finished = true;
        finishStatus = status;
        QMetaObject::invokeMethod(
            &loop, [this, status] { loop.exit(status); }, Qt::QueuedConnection);
    }

    const Options &options;
    Console &console;
    InterruptNotifier interrupt;
    FileFollower follower;
    std::unique_ptr<DeviceService> watcher;
    std::map<DeviceAddress, Board> boards;
    int uploaded = 0;
    int failed = 0;
    int stopSignal = 0;
    bool stopping = false;
    bool announcedFile = false;
    bool finished = false;
    int finishStatus = Success;
    QEventLoop loop;
};

} // namespace

int runAuto(const Options &options, Console &console)
{
    auto loaded = loadFirmware(options.file, options.format, console);
    if (const auto *status = std::get_if<ExitCode>(&loaded))
        return *status;
    Bench bench(options, console);
    return bench.exec(std::get<Firmware>(loaded));
}

} // namespace cli
