// SPDX-License-Identifier: MIT
#pragma once

#include "worker/devicelist.h"
#include "worker/results.h"
#include "worker/usbhandle.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

struct libusb_context;

// Performs one device operation: a silent presence probe (findFreerun) or an upload (find).
// Every run ends with exactly one finished(), after the device has been released and closed,
// and just before it a typed result: probed() for a probe, uploaded() for an upload.
class USBWorker : public QObject
{
    Q_OBJECT

public:
    // The image bytes are copied here: an upload sends the image as it was when the
    // worker was made, whatever the owner does with its buffer afterwards.
    USBWorker(libusb_context *ctx, const quint8 *image, quint16 imageSize);

    // Runs use the device at `where` rather than the first 03EB:2067 one, so several workers
    // can each serve one of several attached devices. Call before the run starts.
    void setTarget(DeviceAddress where) { target = where; }

signals:
    void progress(int percent);
    void finished();
    void signalWriteLine(QString str);
    void signalSetUSB(bool has_usb);
    void signalSetFlashing(bool is_flashing);
    // Image bytes covered by the data reports the device has accepted so far; just before the
    // progress() of the same block.
    void sent(int bytes);
    void probed(Presence presence);
    void uploaded(UploadOutcome outcome);

public slots:
    void find();
    void flash();
    void findFreerun();

private:
    // Opens, detaches, configures and claims; the outcome's step and error say how far it got.
    UploadOutcome openDevice();

    libusb_context *ctx;
    std::optional<DeviceAddress> target;
    DeviceHandle handle;
    InterfaceClaim claim;
    QByteArray image;
    quint16 imageSize;
    UploadOutcome outcome;
};
