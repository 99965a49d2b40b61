#include "window/vantrel.h"

#include "ui_vantrel.h"
#include "worker/messages.h"

#include <QMessageBox>
#include <QProgressBar>

#include <libusb.h>

#include <cstdlib>

namespace {
DeviceOptions windowOptions()
{
    DeviceOptions options;
    options.libusbLogLevel = LIBUSB_LOG_LEVEL_INFO;
    return options;
}
} // namespace

Vantrel::Vantrel(QWidget *parent) : Vantrel(windowOptions(), parent) {}

Vantrel::Vantrel(const DeviceOptions &options, QWidget *parent)
    : QMainWindow(parent), ui(new Ui::Vantrel)
{
    ui->setupUi(this);

    writeLine(QStringLiteral("Morwick Vantrel version " VANTREL_VERSION));
    writeLine(QStringLiteral("By the Morwick Vantrel team <team@vantrel.example>"));
    writeLine(QStringLiteral("Starting libusb..."));
    device = new DeviceService(options, this);
    if (device->initError() != LIBUSB_SUCCESS) {
        QMessageBox::information(this, QStringLiteral("libusb Error"),
                                 tr("Unable to start libusb, are you running the correct build?"));
        std::exit(-1);
    }
    writeLine(QStringLiteral("libusb started"));

    connect(device, &DeviceService::signalSetUSB, this, &Vantrel::slotSetUSB);
    connect(device, &DeviceService::signalSetFlashing, this, &Vantrel::slotSetFlashing);
    connect(device, &DeviceService::signalWriteLine, this, &Vantrel::slotWriteLine);
    connect(device, &DeviceService::progress, ui->progressBar, &QProgressBar::setValue);
    connect(device, &DeviceService::probed, this, &Vantrel::slotPresence);
    connect(device, &DeviceService::uploadFinished, this, &Vantrel::slotUploadFinished);
    device->start();
}

Vantrel::~Vantrel()
{
    // The form also connected on_Vantrel_destroyed() to our own destroyed(), which QObject
    // emits once this class is already gone; cut that so teardown runs once, from here.
    disconnect(this, &QObject::destroyed, this, nullptr);
    on_Vantrel_destroyed();
    delete ui;
}

void Vantrel::on_Vantrel_destroyed()
{
    if (!device)
        return;
    // A running upload stops after its current transfer; the device thread is joined and the
    // libusb context ended, once.
    delete device;
    device = nullptr;
}

void Vantrel::writeLine(const QString &line)
{
    ui->textEditConsole->append(line);
}

void Vantrel::slotWriteLine(QString str)
{
    writeLine(str);
}

void Vantrel::startUpload(UploadKind kind)
{
    const QByteArray snapshot(reinterpret_cast<const char *>(image), imageSize);
    if (device->startUpload(snapshot, kind))
        return;
    // Every click gets an answer; the automatic path says it once per running upload.
    if (kind == UploadKind::Manual || !busyNoticeShown)
        writeLine(messages::alreadyRunning());
    busyNoticeShown = true;
}

void Vantrel::on_pushButtonProg_clicked()
{
    startUpload(UploadKind::Manual);
}

void Vantrel::on_pushButtonFreeRun_clicked()
{
    if (!hexLoaded) {
        writeLine(QStringLiteral("Please select hex file"));
        return;
    }
    autoUpload = !autoUpload;
    ui->pushButtonFreeRun->setStyleSheet(autoUpload ? QStringLiteral("border: 1px solid green;")
                                                    : QStringLiteral("border: none;"));
}

void Vantrel::slotPresence(Presence presence)
{
    // Auto Upload starts as soon as a device is reported ready, once per arrival: isFlashing
    // stays set until the device has been seen gone since the last automatic upload.
    if (presence.ready() && autoUpload && !isFlashing)
        runAutomaticUpload();
}

void Vantrel::runAutomaticUpload()
{
    if (device->uploadRunning()) {
        if (!busyNoticeShown)
            writeLine(messages::alreadyRunning());
        busyNoticeShown = true;
        return;
    }
    writeLine(QStringLiteral("Auto flashing..."));
    // Auto Upload exists to send what the file holds now: a file that cannot be read is not
    // replaced by the image of an earlier load. One box per run of failures, then lines.
    const auto failure = reloadFailing ? LoadFailure::ConsoleOnly : LoadFailure::Box;
    reloadFailing = true; // a report that arrives while the box is open opens no second one
    if (loadHexFile(hexPath, failure) < 0)
        return;
    reloadFailing = false;
    startUpload(UploadKind::Automatic);
}

void Vantrel::slotUploadFinished(UploadOutcome)
{
    busyNoticeShown = false;
}

void Vantrel::slotSetUSB(bool has_usb)
{
    if (has_usb == hasUsb)
        return;
    hasUsb = has_usb;
    writeLine(has_usb ? messages::found() : messages::disconnected());
    ui->pushButtonFile->setEnabled(true);
}

void Vantrel::slotSetFlashing(bool is_flashing)
{
    isFlashing = is_flashing;
}
