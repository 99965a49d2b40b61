// SPDX-License-Identifier: MIT
#pragma once

// The device core both front ends use. One long-lived device thread per libusb context runs
// every probe and upload in order, so at most one operation uses the device at a time, by
// construction. It watches for the device with libusb's hotplug events where libusb has them
// and with a poll as the safety net, and reports typed results.
//
// Lives on the thread that made it; its signals arrive there, in the order the device thread
// produced them.
#include "device/deviceoptions.h"
#include "worker/results.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

class DeviceEngine;

class DeviceService : public QObject
{
    Q_OBJECT

public:
    explicit DeviceService(const DeviceOptions &options = {}, QObject *parent = nullptr);
    // stop(), then the libusb context ends, once.
    ~DeviceService() override;

    // LIBUSB_SUCCESS, or libusb's error code when it could not start; then nothing else works.
    int initError() const { return error; }
    // Begins watching: hotplug events (a device already attached counts as arriving) and the
    // poll. Without it the service probes only on request.
    void start();
    // Probes now; the result is reported whatever it is.
    void probeNow();
    // Sends `image` and starts the application. False, and nothing happens, while an upload
    // runs. An automatic upload also counts for Auto Upload's once-per-arrival rule.
    bool startUpload(const QByteArray &image, UploadKind kind);
    bool uploadRunning() const { return uploading; }
    // The kind of the upload that runs, or ran last.
    UploadKind runningKind() const { return lastKind; }
    // Final: no probe from now on, a running upload ends after its current transfer (and
    // reports as interrupted). The device thread is joined by stop() or the destructor.
    void interrupt();
    // interrupt(), then waits for the device thread. No signal comes after this.
    void stop();
    // The last presence reported.
    const Presence &presence() const { return last; }
    // The device thread, for tests that must run something on it (its file-system user).
    QThread *deviceThread() { return &thread; }

    // Every attached 03EB:2067 device by bus and address, listed on a context made for the
    // purpose, so it is current even where no device events arrive. Empty if libusb cannot
    // start.
    static QVector<DeviceAddress> attachedDevices();

signals:
    // Every probe's result while a device is attached; an absent device when it becomes so
    // and when asked with probeNow().
    void probed(Presence presence);
    // The probe's ready/not ready.
    void signalSetUSB(bool has_usb);
    // True when an automatic upload begins sending; false when a ready device has been seen
    // gone since the last one began (a departure, an absent probe, a new bus address).
    void signalSetFlashing(bool is_flashing);
    // Upload lines, and the service's own notices.
    void signalWriteLine(QString str);
    // Upload progress, as it stands when this thread gets to it: values in between may be
    // skipped, the last one never is.
    void progress(int percent);
    // Image bytes covered by the data reports accepted so far.
    void sent(int bytes);
    void uploadFinished(UploadOutcome outcome);

private:
    void onProbed(const Presence &presence);
    void onFlashing(bool on);
    void onUploaded(const UploadOutcome &outcome);

    int error = 0;
    QThread thread;
    std::unique_ptr<DeviceEngine> engine;
    Presence last;
    bool uploading = false;
    UploadKind lastKind = UploadKind::Manual;
    quint64 arrival = 0;          // counts arrivals of a device
    quint64 automaticArrival = 0; // the arrival an automatic upload last began sending on
    bool stillNoticeGiven = false;
    bool interrupted = false;
    bool stopped = false;
};
