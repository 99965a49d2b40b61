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
#include "words/jsonevents.h"
#include "cli/outcomelines.h"
#include "device/boardfleet.h"
#include "words/messages.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonObject>

#include <libusb.h>

#include <map>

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
            this->console.message(
                boardTag(at) +
                QStringLiteral("unable to start libusb: %1").arg(messages::errorName(error)));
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
        const FollowedImage followed = follower.image().value_or(
            FollowedImage{loaded.image,
                          QCryptographicHash::hash(loaded.image, QCryptographicHash::Sha256),
                          loaded.format,
                          {}});
        console.out(QStringLiteral("Auto Upload armed: each board that arrives in its bootloader "
                                   "is sent %1, once per arrival; a rebuilt file goes to a "
                                   "waiting board at once")
                        .arg(displayName(options.file)));
        console.event(
            {{QStringLiteral("event"), QStringLiteral("armed")},
             {QStringLiteral("file"), displayName(options.file)},
             {QStringLiteral("format"), QLatin1String(firmware::formatKeyword(followed.format))},
             {QStringLiteral("bytes"), followed.bytes.size()},
             {QStringLiteral("sha256"), hexDigest(followed.sha256)}});
        const int error = fleet.start();
        if (error != LIBUSB_SUCCESS) {
            console.message(
                QStringLiteral("unable to start libusb: %1").arg(messages::errorName(error)));
            return DeviceUnavailable;
        }
        if (fleet.empty())
            say(QStringLiteral("Waiting for a board in its bootloader..."),
                {{QStringLiteral("event"), QStringLiteral("waiting")}});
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
        const messages::Line line = messages::presenceLine(change);
        if (line.level == messages::Line::Level::Error)
            console.err(boardTag(change.board()) + line.text);
        else
            console.out(boardTag(change.board()) + line.text);
        console.event(json::presence(change));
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
            say(boardTag(at) + QStringLiteral("Auto flashing... (%1)").arg(cause), json);
            return;
        }
        case Kind::SameImage:
            say(boardTag(at) +
                    QStringLiteral("The file was written again with the same image, which "
                                   "this board has: not sent again"),
                json::device(QStringLiteral("skipped"), at));
            return;
        case Kind::StillInBootloader:
            say(boardTag(at) + messages::stillInBootloader(),
                json::device(QStringLiteral("still-in-bootloader"), at));
            return;
        case Kind::LastUploadFailed:
            say(boardTag(at) + messages::lastUploadFailed(*event.outcome, false),
                json::device(QStringLiteral("last-upload-failed"), at));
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
        QJsonObject json = json::upload(outcome);
        json.insert(QStringLiteral("uploaded"), tally.uploaded);
        json.insert(QStringLiteral("failed"), tally.failed);
        console.event(json);
    }

    QJsonObject fileEvent(const QString &result, firmware::Format format) const
    {
        return json::file(displayName(options.file), result, format);
    }

    void onFileChanged(const FollowedImage &image)
    {
        if (!finished && announcedFile)
            tellImage(QStringLiteral("changed"), QStringLiteral("%1 changed: %2, SHA-256 %3"),
                      image);
    }

    // After it was told unusable: the boards that waited get it now.
    void onFileUsable(const FollowedImage &image)
    {
        if (!finished)
            tellImage(QStringLiteral("usable"),
                      QStringLiteral("%1 is usable again: %2, SHA-256 %3"), image);
    }

    // `text` takes the file's name, its size and its digest.
    void tellImage(const QString &result, const QString &text, const FollowedImage &image)
    {
        const QString digest = hexDigest(image.sha256);
        QJsonObject json = fileEvent(result, image.format);
        json.insert(QStringLiteral("bytes"), image.bytes.size());
        json.insert(QStringLiteral("sha256"), digest);
        say(text.arg(displayName(options.file), messages::bytesText(image.bytes.size()), digest),
            json);
    }

    void onFileUnusable(const firmware::FirmwareFileError &error)
    {
        if (finished)
            return;
        const bool unreadable = error.kind == firmware::FirmwareFileError::Kind::Unreadable;
        const QString reason = firmware::commandLineReason(error);
        console.message(QStringLiteral("%1: %2 (waiting for a good file)")
                            .arg(displayName(options.file), reason));
        QJsonObject json = fileEvent(
            unreadable ? QStringLiteral("unreadable") : QStringLiteral("invalid"), error.format);
        json.insert(QStringLiteral("message"), reason);
        console.event(json);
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
        console.result(
            QStringLiteral("Uploaded %1, failed %2").arg(tally.uploaded).arg(tally.failed));
        console.event({{QStringLiteral("event"), QStringLiteral("tally")},
                       {QStringLiteral("uploaded"), tally.uploaded},
                       {QStringLiteral("failed"), tally.failed}});
        if (stopSignal)
            console.message(QStringLiteral("stopped (%1)").arg(signalName(stopSignal)));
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
