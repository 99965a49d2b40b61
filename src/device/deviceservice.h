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
    // Sends `image` and starts the application; uploadStarted() comes before this returns. False,
    // and nothing happens, while an upload runs, and for an image larger than the bootloader
    // takes (firmware::kMaxImageSize: the readers refuse such files before they get here).
    bool startUpload(const QByteArray &image, UploadKind kind);
    bool uploadRunning() const { return uploading; }
    // Final: no probe from now on, a running upload ends after its current transfer (and
    // reports as interrupted). The device thread is joined by stop() or the destructor.
    void interrupt();
    // interrupt(), then waits for the device thread. No signal comes after this.
    void stop();
    // The last presence reported.
    const Presence &presence() const { return last; }
    // Counts the arrivals of a device: it changes when an attached device is reported after one
    // was seen absent, or at another bus/address. 0 before the first.
    quint64 arrival() const { return arrivals; }

    // Every attached 03EB:2067 device by bus and address, listed on a context made for the
    // purpose, so it is current even where no device events arrive. Empty if libusb cannot
    // start.
    static QVector<DeviceAddress> attachedDevices() { return attachedBootloadersAfresh(); }

signals:
    // Every probe's result while a device is attached; an absent device when it becomes so
    // and when asked with probeNow(). The core's own (Auto Upload acts on a board that stays);
    // what people are told comes from presenceChanged().
    void probed(Presence presence);
    // Each change of the device, once: an arrival, a change of its state or reason while it
    // stays, a departure.
    void presenceChanged(PresenceChange change);
    // Without probing (DeviceOptions::probe false): the wanted devices attached now, by bus and
    // address, each time that list changes.
    void attachedChanged(QVector<DeviceAddress> attached);
    // An upload of `total` bytes begins (any kind: a manual one, Auto Upload's, the bench's).
    void uploadStarted(UploadKind kind, int total);
    // Upload progress, as it stands when this thread gets to it: values in between may be
    // skipped, the last one never is; each one's bytes and percent agree.
    void progress(UploadProgress progress);
    void uploadFinished(UploadOutcome outcome);

private:
    void onProbed(const Presence &presence);
    void onUploaded(const UploadOutcome &outcome);

    int error = 0;
    QThread thread;
    std::unique_ptr<DeviceEngine> engine;
    Presence last;
    Presence told; // the last presence a change was told from: never a leaving board
    bool uploading = false;
    quint64 arrivals = 0;
    bool interrupted = false;
    bool stopped = false;
};
