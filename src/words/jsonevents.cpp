// SPDX-License-Identifier: MIT
#include "words/jsonevents.h"

#include "words/messages.h"

namespace json {

namespace {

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

QJsonObject device(const QString &name, const DeviceAddress &where)
{
    QJsonObject object{{QStringLiteral("event"), name}};
    // Bus 0 is no bus: nothing was found to name.
    if (where.bus != 0) {
        object.insert(QStringLiteral("device"), where.text());
        object.insert(QStringLiteral("bus"), where.bus);
        object.insert(QStringLiteral("address"), where.address);
        if (!where.port.isEmpty())
            object.insert(QStringLiteral("port"), where.port);
    }
    return object;
}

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

QJsonObject upload(const UploadOutcome &outcome)
{
    QJsonObject object = device(QStringLiteral("upload"), outcome.where);
    object.insert(QStringLiteral("result"), resultName(outcome.result));
    switch (outcome.result) {
    case UploadOutcome::Result::SetupFailed:
        object.insert(QStringLiteral("step"), stepName(outcome.step));
        if (outcome.step != SetupStep::NotAttached)
            object.insert(QStringLiteral("error"), messages::errorName(outcome.error));
        return object;
    case UploadOutcome::Result::BlockFailed:
        object.insert(QStringLiteral("error"), messages::errorName(outcome.error));
        break;
    case UploadOutcome::Result::ShortWrite:
        object.insert(QStringLiteral("accepted"), outcome.accepted);
        break;
    case UploadOutcome::Result::Completed:
        if (outcome.startRefused)
            object.insert(QStringLiteral("startError"), messages::errorName(outcome.startError));
        break;
    case UploadOutcome::Result::Interrupted:
        break;
    }
    if (!outcome.succeeded())
        object.insert(QStringLiteral("block"), outcome.block);
    object.insert(QStringLiteral("bytes"), outcome.bytes);
    object.insert(QStringLiteral("blocks"), outcome.blocks);
    object.insert(QStringLiteral("seconds"), double(outcome.elapsedMs) / 1000.0);
    return object;
}

QJsonObject file(const QString &shown, const QString &result, firmware::Format format)
{
    // Auto here means nothing was read, so nothing could tell what the file is.
    return {{QStringLiteral("event"), QStringLiteral("file")},
            {QStringLiteral("file"), shown},
            {QStringLiteral("result"), result},
            {QStringLiteral("format"), format == firmware::Format::Auto
                                           ? QStringLiteral("none")
                                           : QLatin1String(firmware::formatKeyword(format))}};
}

QJsonObject exit(int status, const QString &signal)
{
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("exit")},
                       {QStringLiteral("status"), status}};
    if (!signal.isEmpty())
        object.insert(QStringLiteral("signal"), signal);
    return object;
}

} // namespace json
