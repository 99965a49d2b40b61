// SPDX-License-Identifier: MIT
#include "device/deviceservice.h"

#include "device/deviceengine.h"

#include <libusb.h>

DeviceService::DeviceService(const DeviceOptions &options, QObject *parent) : QObject(parent)
{
    qRegisterMetaType<Presence>();
    qRegisterMetaType<UploadOutcome>();
    qRegisterMetaType<QVector<DeviceAddress>>();

    libusb_context *ctx = nullptr;
    error = libusb_init(&ctx);
    if (error != LIBUSB_SUCCESS)
        return;
    engine = std::make_unique<DeviceEngine>(ctx, options);
    engine->moveToThread(&thread);
    connect(engine.get(), &DeviceEngine::probed, this, &DeviceService::onProbed);
    // Reports already on their way when stop() returns are dropped: nothing after stop().
    connect(engine.get(), &DeviceEngine::line, this, [this](const QString &text) {
        if (!stopped)
            emit signalWriteLine(text);
    });
    connect(engine.get(), &DeviceEngine::progressChanged, this, [this] {
        const DeviceEngine::Progress latest = engine->takeProgress();
        if (stopped)
            return;
        if (latest.blockSent)
            emit sent(latest.bytes);
        emit progress(latest.percent);
    });
    connect(engine.get(), &DeviceEngine::uploaded, this, &DeviceService::onUploaded);
    connect(engine.get(), &DeviceEngine::attachedChanged, this,
            [this](const QVector<DeviceAddress> &attached) {
                if (!stopped)
                    emit attachedChanged(attached);
            });
    thread.setObjectName(QStringLiteral("vantrel-device"));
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
    if (!engine || uploading || interrupted)
        return false;
    uploading = true;
    lastKind = kind;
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
    if (presence.attached() && (!last.attached() || presence.where != last.where))
        ++arrivals;
    last = presence;
    emit probed(presence);
}

void DeviceService::onUploaded(const UploadOutcome &outcome)
{
    if (stopped)
        return;
    uploading = false;
    emit uploadFinished(outcome);
}
