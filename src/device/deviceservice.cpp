// SPDX-License-Identifier: MIT
#include "device/deviceservice.h"

#include "device/deviceengine.h"
#include "firmware/image.h"

#include <libusb.h>

#include <utility>

DeviceService::DeviceService(const DeviceOptions &options, QObject *parent) : QObject(parent)
{
    qRegisterMetaType<Presence>();
    qRegisterMetaType<UploadOutcome>();
    qRegisterMetaType<QVector<DeviceAddress>>();
    qRegisterMetaType<PresenceChange>();
    qRegisterMetaType<UploadProgress>();
    qRegisterMetaType<UploadKind>();

    libusb_context *ctx = nullptr;
    error = libusb_init(&ctx);
    if (error != LIBUSB_SUCCESS)
        return;
    engine = std::make_unique<DeviceEngine>(ctx, options);
    engine->moveToThread(&thread);
    connect(engine.get(), &DeviceEngine::probed, this, &DeviceService::onProbed);
    // Reports already on their way when stop() returns are dropped: nothing after stop().
    connect(engine.get(), &DeviceEngine::progressChanged, this, [this] {
        const UploadProgress latest = engine->takeProgress();
        if (!stopped)
            emit progress(latest);
    });
    connect(engine.get(), &DeviceEngine::uploaded, this, &DeviceService::onUploaded);
    connect(engine.get(), &DeviceEngine::attachedChanged, this,
            [this](const QVector<DeviceAddress> &attached) {
                if (!stopped)
                    emit attachedChanged(attached);
            });
    thread.setObjectName(QStringLiteral("vantrel-device"));
    // In the object tree, as everything the service owns (a member: gone before the service).
    thread.setParent(this);
    thread.start();
}

DeviceService::~DeviceService()
{
    stop();
    engine.reset();
}

void DeviceService::start()
{
    if (engine)
        QMetaObject::invokeMethod(engine.get(), &DeviceEngine::start, Qt::QueuedConnection);
}

void DeviceService::probeNow()
{
    if (engine)
        QMetaObject::invokeMethod(engine.get(), &DeviceEngine::requestProbe, Qt::QueuedConnection);
}

bool DeviceService::startUpload(const QByteArray &image, UploadKind kind)
{
    if (!engine || uploading || interrupted || std::size_t(image.size()) > firmware::kMaxImageSize)
        return false;
    uploading = true;
    emit uploadStarted(kind, image.size());
    DeviceEngine *target = engine.get();
    QMetaObject::invokeMethod(
        target, [target, image] { target->upload(image); }, Qt::QueuedConnection);
    return true;
}

void DeviceService::interrupt()
{
    interrupted = true;
    thread.requestInterruption();
}

void DeviceService::stop()
{
    if (!engine || stopped)
        return;
    interrupt();
    DeviceEngine *target = engine.get();
    QThread *home = QThread::currentThread();
    // Queued behind whatever the device thread is doing: an upload ends first. It ends the
    // device thread's loop itself.
    QMetaObject::invokeMethod(
        target, [target, home] { target->shutdown(home); }, Qt::QueuedConnection);
    thread.wait();
    stopped = true;
}

void DeviceService::onProbed(const Presence &presence)
{
    if (stopped)
        return;
    last = presence;
    // A board on its way to its application is no news: its departure is, or, should it stay,
    // nothing at all. Changes are measured from what was told before it.
    if (presence.state == Presence::State::Leaving) {
        emit probed(presence);
        return;
    }
    const Presence before = std::exchange(told, presence);
    const bool moved = before.attached() && presence.attached() && presence.where != before.where;
    if (presence.attached() && (!before.attached() || moved))
        ++arrivals;
    // Told once per change; a board back at another address has left and arrived.
    using Kind = PresenceChange::Kind;
    if (before.attached() && (!presence.attached() || moved))
        emit presenceChanged({Kind::Departed, presence, before});
    if (presence.attached() && (!before.attached() || moved))
        emit presenceChanged({Kind::Arrived, presence, before});
    else if (presence.attached() && !presence.sameAs(before))
        emit presenceChanged({Kind::Changed, presence, before});
    emit probed(presence);
}

void DeviceService::onUploaded(const UploadOutcome &outcome)
{
    if (stopped)
        return;
    uploading = false;
    emit uploadFinished(outcome);
}
