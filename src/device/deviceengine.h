// SPDX-License-Identifier: MIT
#pragma once

// The device thread's side of DeviceService: everything here runs on that one thread, so two
// operations never use a device at the same time.
#include "device/deviceoptions.h"
#include "worker/results.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QTimer>

#include <optional>

#include <libusb.h>

class QSocketNotifier;
class USBWorker;
class QThread;

class DeviceEngine : public QObject
{
    Q_OBJECT

public:
    // Takes over `ctx` and ends it when destroyed.
    DeviceEngine(libusb_context *ctx, const DeviceOptions &options);
    ~DeviceEngine() override;

    // The upload's progress as it stands now; called on the owner's thread after
    // progressChanged().
    UploadProgress takeProgress();

    // Invoked through queued calls from the owning thread.
    void start();
    void requestProbe();
    void upload(const QByteArray &image);
    // Stops watching and hands this object back to `home` for destruction.
    void shutdown(QThread *home);

signals:
    void probed(Presence presence);
    // Upload progress is there to be taken: at most one such call is on its way at a time, and
    // it takes the latest values, so the owner's thread is not woken for every block.
    void progressChanged();
    void uploaded(UploadOutcome outcome);
    // Without probing: the wanted devices attached now, each time that list changes.
    void attachedChanged(QVector<DeviceAddress> attached);

private:
    void probe();
    void scheduleProbe();
    void tick();
    bool wanted(const DeviceAddress &at) const;
    // Points a worker at this engine's device, if it has one of its own.
    void aim(USBWorker &worker) const;
    // Whether a wanted device is listed, by this context or, failing that, by a fresh one,
    // which is then taken over.
    bool lookAfresh();
    // After a start report the board it went to is leaving: told as such, and left alone until
    // a probe no longer finds it or the grace time is over.
    void beginLeaving(const DeviceAddress &where);
    // Still listed where it took the start report.
    bool stillLeaving();
    void endLeaving();
    // Without probing: takes `now` as the attached list and tells when it changed.
    void setAttached(QVector<DeviceAddress> now);
    void startWatching();
    void stopWatching();
    void addNotifier(int fd, short events);
    void removeNotifier(int fd);
    void handleEvents();
    void onDeviceEvent(const DeviceAddress &at, bool arrived);
    static int LIBUSB_CALL onHotplug(libusb_context *, libusb_device *device,
                                     libusb_hotplug_event event, void *self);
    static void LIBUSB_CALL onFdAdded(int fd, short events, void *self);
    static void LIBUSB_CALL onFdRemoved(int fd, void *self);

    libusb_context *ctx;
    DeviceOptions options;
    QTimer poll;
    QTimer grace;
    std::optional<DeviceAddress> leaving;
    std::optional<QByteArray> held; // an upload asked for while the board was leaving
    QHash<int, QSocketNotifier *> notifiers;
    libusb_hotplug_callback_handle hotplugHandle = 0;
    bool hotplugRegistered = false;
    bool probePending = false;
    bool reportNext = true;
    int accessRetry = 0; // index into the retry delays after an arrival
    Presence last;
    QVector<DeviceAddress> attached; // without probing: the list last told
    // Shared with the owner's thread: the one thing both threads touch, under the lock.
    QMutex progressLock;
    UploadProgress latest;
    bool progressPosted = false;
};
