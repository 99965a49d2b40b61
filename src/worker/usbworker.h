// SPDX-License-Identifier: MIT
#pragma once

#include "worker/devicelist.h"
#include "worker/results.h"
#include "worker/usbhandle.h"

#include <QByteArray>
#include <QObject>
#include <QString>

struct libusb_context;

// Performs one device operation: a presence probe (findFreerun) or an upload (find). It writes no
// lines for people: every run ends with exactly one finished(), after the device has been
// released and closed, and just before it a typed result: probed() for a probe, uploaded() for an
// upload. The lines are made from those results in one place (words/messages.h).
class USBWorker : public QObject
{
    Q_OBJECT

public:
    // The image bytes are copied here: an upload sends the image as it was when the
    // worker was made, whatever the owner does with its buffer afterwards.
    USBWorker(libusb_context *ctx, const quint8 *image, quint16 imageSize);

    // Runs use the first 03EB:2067 device that `which` selects rather than the first of all, so
    // several workers can each serve one of several attached devices. Call before the run.
    void setTarget(const BoardSelector &which) { target = which; }

signals:
    // At the start of sending (nothing accepted yet) and after each block the device accepted.
    void progress(UploadProgress progress);
    void finished();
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
    BoardSelector target;
    DeviceHandle handle;
    InterfaceClaim claim;
    QByteArray image;
    quint16 imageSize;
    UploadOutcome outcome;
};
