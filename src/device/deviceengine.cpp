// SPDX-License-Identifier: MIT
#include "device/deviceengine.h"

#include "device/pollevents.h"
#include "worker/uploadreport.h"
#include "worker/usbworker.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <algorithm>
#include <array>
#include <utility>

namespace {
// Right after arrival, udev may not yet have applied the seat's access rule: an open can fail
// with LIBUSB_ERROR_ACCESS for a moment. Probe again after these pauses before saying so.
constexpr std::array<int, 5> kAccessRetryMs = {10, 20, 50, 100, 200};
} // namespace

DeviceEngine::DeviceEngine(libusb_context *ctx, const DeviceOptions &options)
    : ctx(ctx), options(options), poll(this), grace(this)
{
    accessRetry = int(kAccessRetryMs.size());
    connect(&poll, &QTimer::timeout, this, &DeviceEngine::tick);
    grace.setSingleShot(true);
    grace.setTimerType(Qt::PreciseTimer); // never before the grace time is over
    grace.setInterval(kLeavingGraceMs);
    // The board stayed: from now on it is probed, and told, as any other.
    connect(&grace, &QTimer::timeout, this, [this] {
        endLeaving();
        probe();
    });
}

DeviceEngine::~DeviceEngine()
{
    if (ctx)
        libusb_exit(ctx);
}

void DeviceEngine::start()
{
    startWatching();
    if (options.pollPeriodMs > 0)
        poll.start(options.pollPeriodMs);
}

void DeviceEngine::shutdown(QThread *home)
{
    poll.stop();
    grace.stop();
    stopWatching();
    // Probes and events still queued for this object would run on `home`: drop them.
    QCoreApplication::removePostedEvents(this);
    moveToThread(home);
    // Ends the device thread's loop only now, after everything queued before this call.
    QThread::currentThread()->quit();
}

void DeviceEngine::aim(USBWorker &worker) const
{
    worker.setTarget(options.target);
}

bool DeviceEngine::wanted(const DeviceAddress &at) const
{
    return options.target.matches(at);
}

void DeviceEngine::requestProbe()
{
    reportNext = true;
    if (leaving && stillLeaving()) {
        emit probed(last);
        return;
    }
    probe();
}

void DeviceEngine::scheduleProbe()
{
    // Several events in a row (an arrival seen by enumeration and by the monitor) make one probe.
    if (probePending)
        return;
    probePending = true;
    QMetaObject::invokeMethod(this, &DeviceEngine::probe, Qt::QueuedConnection);
}

void DeviceEngine::probe()
{
    probePending = false;
    if (QThread::currentThread()->isInterruptionRequested())
        return;
    // Opening a board on its way to its application could only disturb it, and it is no news.
    if (leaving && stillLeaving())
        return;
    USBWorker worker(ctx, nullptr, 0);
    aim(worker);
    Presence found;
    connect(&worker, &USBWorker::probed, this, [&found](const Presence &p) { found = p; });
    worker.findFreerun();

    const bool accessDenied = found.state == Presence::State::NotUsable &&
                              found.step == SetupStep::Open && found.error == LIBUSB_ERROR_ACCESS;
    if (accessDenied && accessRetry < int(kAccessRetryMs.size())) {
        QTimer::singleShot(kAccessRetryMs[std::size_t(accessRetry++)], this,
                           &DeviceEngine::scheduleProbe);
        return;
    }
    if (!accessDenied)
        accessRetry = int(kAccessRetryMs.size());

    // An absent device is told once; a present one on every probe, so the owner can act on a
    // device that stays (Auto Upload retrying a file that failed to load).
    const bool report = reportNext || found.attached() || !found.sameAs(last);
    last = found;
    reportNext = false;
    if (report)
        emit probed(found);
}

void DeviceEngine::upload(const QByteArray &image)
{
    if (leaving && stillLeaving()) {
        // Sent once the board has left (then it is told as missing) or has stayed.
        held = image;
        return;
    }
    USBWorker worker(ctx, reinterpret_cast<const quint8 *>(image.constData()),
                     quint16(image.size()));
    aim(worker);
    connect(&worker, &USBWorker::progress, this, [this](const UploadProgress &now) {
        {
            QMutexLocker lock(&progressLock);
            latest = now;
            if (std::exchange(progressPosted, true))
                return; // the call on its way reads these values
        }
        emit progressChanged();
    });
    UploadOutcome outcome;
    connect(&worker, &USBWorker::uploaded, this,
            [&outcome](const UploadOutcome &done) { outcome = done; });
    worker.find();
    // Whatever the device does next (leave, or stay in its bootloader), the owner hears of it;
    // a board that took the start report is told leaving before its outcome, so nothing that
    // acts on the outcome sends it anything.
    reportNext = true;
    if (outcome.startTaken())
        beginLeaving(outcome.where);
    emit uploaded(outcome);
}

void DeviceEngine::beginLeaving(const DeviceAddress &where)
{
    leaving = where;
    grace.start();
    last = Presence{};
    last.state = Presence::State::Leaving;
    last.where = where;
    last.step = SetupStep::Ready;
    emit probed(last);
}

bool DeviceEngine::stillLeaving()
{
    if (attachedBootloaders(ctx).contains(*leaving))
        return true;
    endLeaving();
    return false;
}

void DeviceEngine::endLeaving()
{
    leaving.reset();
    grace.stop();
    reportNext = true;
    if (held)
        QMetaObject::invokeMethod(
            this, [this, image = *std::exchange(held, std::nullopt)] { upload(image); },
            Qt::QueuedConnection);
}

UploadProgress DeviceEngine::takeProgress()
{
    QMutexLocker lock(&progressLock);
    progressPosted = false;
    return latest;
}

void DeviceEngine::tick()
{
    if (!options.probe) {
        // Where no device events arrive this is how arrivals are seen at all.
        QVector<DeviceAddress> now;
        for (const DeviceAddress &at : attachedBootloadersAfresh())
            if (wanted(at))
                now << at;
        setAttached(now);
        return;
    }
    // With nothing attached a probe would only say so again: probe once a list shows one.
    if (!last.attached() && !lookAfresh())
        return;
    probe();
}

bool DeviceEngine::lookAfresh()
{
    auto sees = [this](libusb_context *c) {
        const QVector<DeviceAddress> found = attachedBootloaders(c);
        return std::any_of(found.begin(), found.end(),
                           [this](const DeviceAddress &a) { return wanted(a); });
    };
    if (sees(ctx))
        return true;
    // Where no udev daemon runs, libusb never learns of a device plugged in after the context
    // was made; a new context lists what is there now. Take it over when it sees one.
    libusb_context *fresh = nullptr;
    if (libusb_init(&fresh) != LIBUSB_SUCCESS)
        return false;
    if (!sees(fresh)) {
        libusb_exit(fresh);
        return false;
    }
    stopWatching();
    libusb_exit(ctx);
    ctx = fresh;
    startWatching();
    return true;
}

void DeviceEngine::startWatching()
{
    if (options.libusbLogLevel > 0)
        libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, options.libusbLogLevel);
    libusb_set_pollfd_notifiers(ctx, &DeviceEngine::onFdAdded, &DeviceEngine::onFdRemoved, this);
    if (const libusb_pollfd **fds = libusb_get_pollfds(ctx)) {
        for (const libusb_pollfd **fd = fds; *fd; ++fd)
            addNotifier((*fd)->fd, (*fd)->events);
        libusb_free_pollfds(fds);
    }
    if (options.hotplug && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        const int events = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
        hotplugRegistered = libusb_hotplug_register_callback(
                                ctx, libusb_hotplug_event(events), LIBUSB_HOTPLUG_ENUMERATE,
                                upload::kVendorId, upload::kProductId, LIBUSB_HOTPLUG_MATCH_ANY,
                                &DeviceEngine::onHotplug, this, &hotplugHandle) == LIBUSB_SUCCESS;
    }
}

void DeviceEngine::stopWatching()
{
    if (hotplugRegistered)
        libusb_hotplug_deregister_callback(ctx, hotplugHandle);
    hotplugRegistered = false;
    libusb_set_pollfd_notifiers(ctx, nullptr, nullptr, nullptr);
    qDeleteAll(notifiers);
    notifiers.clear();
}

void DeviceEngine::addNotifier(int fd, short events)
{
    // Only libusb's own wake-ups (events, timers, hotplug) matter here: device file descriptors
    // report "writable" for finished transfers, and every transfer is synchronous on this
    // thread, which waits for its own.
    if (!wantsReading(events) || notifiers.contains(fd))
        return;
    auto *notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &DeviceEngine::handleEvents);
    notifiers.insert(fd, notifier);
}

void DeviceEngine::removeNotifier(int fd)
{
    QSocketNotifier *notifier = notifiers.take(fd);
    if (!notifier)
        return;
    // Possibly inside this notifier's own activation: stop it now, delete it later.
    notifier->setEnabled(false);
    notifier->deleteLater();
}

void DeviceEngine::handleEvents()
{
    timeval zero{0, 0};
    libusb_handle_events_timeout_completed(ctx, &zero, nullptr);
}

void DeviceEngine::setAttached(QVector<DeviceAddress> now)
{
    std::sort(now.begin(), now.end());
    if (now == attached)
        return;
    attached = now;
    emit attachedChanged(attached);
}

void DeviceEngine::onDeviceEvent(const DeviceAddress &at, bool arrived)
{
    if (!wanted(at))
        return;
    if (!options.probe) {
        QVector<DeviceAddress> now = attached;
        now.removeAll(at);
        if (arrived)
            now << at;
        setAttached(now);
        return;
    }
    if (arrived)
        accessRetry = 0;
    scheduleProbe();
}

int LIBUSB_CALL DeviceEngine::onHotplug(libusb_context *, libusb_device *device,
                                        libusb_hotplug_event event, void *self)
{
    // Called inside libusb's event handling: post a notice, call nothing of libusb here.
    auto *engine = static_cast<DeviceEngine *>(self);
    const DeviceAddress at = deviceAddress(device);
    const bool arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
    QMetaObject::invokeMethod(
        engine, [engine, at, arrived] { engine->onDeviceEvent(at, arrived); },
        Qt::QueuedConnection);
    return 0;
}

void LIBUSB_CALL DeviceEngine::onFdAdded(int fd, short events, void *self)
{
    auto *engine = static_cast<DeviceEngine *>(self);
    if (QThread::currentThread() == engine->thread())
        engine->addNotifier(fd, events);
    else
        QMetaObject::invokeMethod(
            engine, [engine, fd, events] { engine->addNotifier(fd, events); },
            Qt::QueuedConnection);
}

void LIBUSB_CALL DeviceEngine::onFdRemoved(int fd, void *self)
{
    auto *engine = static_cast<DeviceEngine *>(self);
    if (QThread::currentThread() == engine->thread())
        engine->removeNotifier(fd);
    else
        QMetaObject::invokeMethod(
            engine, [engine, fd] { engine->removeNotifier(fd); }, Qt::QueuedConnection);
}
