// SPDX-License-Identifier: MIT
// auto FILE [--count N] [--device BUS/ADDR | --port PATH]: the flashing bench. The core's fleet
// sends every board that arrives in its bootloader FILE's current image once per arrival, and a
// waiting board a rebuilt file; this prints its events and the tally, until stopped.
#include "cli/commandline.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/exitcode.h"
#include "cli/firmwarefile.h"
#include "cli/interruptnotifier.h"
#include "cli/outcomelines.h"
#include "device/boardfleet.h"
#include "words/jsonevents.h"
#include "words/messages.h"

#include <QEventLoop>
#include <QJsonObject>

#include <libusb.h>

#include <map>

namespace cli {

namespace {

class Bench : public QObject
{
public:
    Bench(const Options &options, Console &console)
        : options(options), console(console), fleet(&follower, options.target, options.count)
    {
        connect(&interrupt, &InterruptNotifier::interrupted, this, &Bench::onSignal);
        connect(&follower, &FileFollower::changed, this, &Bench::onFileChanged);
        connect(&follower, &FileFollower::unusable, this, &Bench::onFileUnusable);
        connect(&follower, &FileFollower::usable, this, &Bench::onFileUsable);
        connect(&fleet, &BoardFleet::presenceChanged, this, &Bench::onPresence);
        connect(&fleet, &BoardFleet::autoEvent, this, &Bench::onEvent);
        connect(&fleet, &BoardFleet::progress, this, &Bench::onProgress);
        connect(&fleet, &BoardFleet::uploadFinished, this, &Bench::onFinished);
        connect(&fleet, &BoardFleet::finished, this, &Bench::onFleetFinished);
        connect(&fleet, &BoardFleet::boardFailed, this, [this](DeviceAddress at, int error) {
            this->console.message(boardTag(at) + messages::libusbFailed(error));
        });
        // Quiet, the bench writes nothing when a board arrives: a reader that has gone is found
        // before its upload, not by the result line after it.
        fleet.setStartCheck([this] { return this->console.stillRead(); });
        // Lost output ends the bench: nobody sees what it does, so no further board is flashed.
        console.setOnOutputFailed([this] {
            if (finished)
                return;
            outputLost = true;
            fleet.stop(false);
        });
    }

    ~Bench() override { console.setOnOutputFailed({}); }

    int exec(const Firmware &loaded)
    {
        follower.follow(options.file, options.format);
        announcedFile = true; // the first read is the one the lines above told of
        // What the follower read is what the boards get: its size and digest belong together,
        // whatever the first read above saw.
        const FollowedImage followed = follower.image().value_or(FollowedImage::of(loaded));
        say(messages::benchArmed(displayName(options.file)),
            json::armed(displayName(options.file), followed));
        const int error = fleet.start();
        if (error != LIBUSB_SUCCESS) {
            console.message(messages::libusbFailed(error));
            return DeviceUnavailable;
        }
        if (fleet.empty())
            say(messages::waitingForBoard(), json::waiting());
        // The output may have failed already (before the handler was there, or as the fleet
        // started): no board is sent anything then.
        if (console.outputFailed()) {
            outputLost = true;
            fleet.stop(false);
        }
        return loop.exec();
    }

private:
    void say(const QString &line, const QJsonObject &event)
    {
        console.out(line);
        console.event(event);
    }

    void onPresence(const PresenceChange &change)
    {
        if (finished)
            return;
        reportPresence(console, boardTag(change.board()), change, PresenceLine::ByLevel);
        console.event(json::presence(change));
    }

    void onEvent(DeviceAddress at, const AutoEvent &event)
    {
        // After the tally nothing more is said.
        if (finished)
            return;
        using Kind = AutoEvent::Kind;
        switch (event.kind) {
        case Kind::UploadStarted:
            say(boardTag(at) + messages::autoFlashing(event.trigger),
                json::uploadStarted(at, event.trigger, *event.image));
            return;
        case Kind::SameImage:
            say(boardTag(at) + messages::sameImage(), json::boardNote(event.kind, at));
            return;
        case Kind::StillInBootloader:
            say(boardTag(at) + messages::stillInBootloader(), json::boardNote(event.kind, at));
            return;
        case Kind::LastUploadFailed:
            say(boardTag(at) + messages::lastUploadFailed(*event.outcome, false),
                json::boardNote(event.kind, at));
            return;
        case Kind::UploadFinished: // told with the tally, from the fleet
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

    void onProgress(const UploadProgress &progress)
    {
        if (finished)
            return;
        running[progress.where] = progress;
        console.event(json::progress(progress));
        drawProgress();
    }

    void drawProgress()
    {
        QVector<UploadProgress> each;
        for (const auto &entry : running)
            each << entry.second;
        if (each.isEmpty())
            console.clearProgress();
        else
            console.progress(progressBar(combinedProgress(each)));
    }

    void onFinished(const UploadOutcome &outcome, const FleetTally &tally)
    {
        running.erase(outcome.where);
        drawProgress();
        if (finished)
            return;
        const DeviceAddress at = outcome.where;
        reportOutcome(console, boardTag(at), outcome, SummaryLine::Omit);
        const QString line = messages::benchLine(outcome, tally.uploaded, tally.failed);
        outcome.succeeded() ? console.result(boardTag(at) + line)
                            : console.err(boardTag(at) + line);
        console.event(json::upload(outcome, tally));
    }

    void onFileChanged(const FollowedImage &image)
    {
        if (!finished && announcedFile)
            say(messages::fileChanged(displayName(options.file), image),
                json::file(displayName(options.file), json::FileResult::Changed, image));
    }

    // After it was told unusable: the boards that waited get it now.
    void onFileUsable(const FollowedImage &image)
    {
        if (!finished)
            say(messages::fileUsableAgain(displayName(options.file), image),
                json::file(displayName(options.file), json::FileResult::Usable, image));
    }

    void onFileUnusable(const firmware::FirmwareFileError &error)
    {
        if (finished)
            return;
        console.message(messages::waitingForGoodFile(displayName(options.file),
                                                     firmware::commandLineReason(error)));
        console.event(json::file(displayName(options.file), error));
    }

    void onSignal(int signal)
    {
        if (finished || stopSignal)
            return;
        stopSignal = signal;
        follower.stop();
        // Each upload under way ends after its current transfer, without the start report.
        fleet.stop(true);
    }

    void onFleetFinished()
    {
        if (finished)
            return;
        console.clearProgress();
        const FleetTally &tally = fleet.tally();
        console.result(messages::tally(tally));
        console.event(json::tally(tally));
        if (stopSignal)
            console.message(messages::stoppedBy(messages::Stopped::Bench, signalName(stopSignal)));
        finished = true;
        const int status = stopSignal   ? statusForSignal(stopSignal)
                           : outputLost ? int(OutputFailed)
                                        : int(Success);
        QMetaObject::invokeMethod(
            &loop, [this, status] { loop.exit(status); }, Qt::QueuedConnection);
    }

    const Options &options;
    Console &console;
    InterruptNotifier interrupt;
    FileFollower follower;
    BoardFleet fleet;
    std::map<DeviceAddress, UploadProgress> running; // the uploads under way, for the bar
    int stopSignal = 0;
    bool outputLost = false;
    bool announcedFile = false;
    bool finished = false;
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
