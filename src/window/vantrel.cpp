#include "window/vantrel.h"

#include "ui_vantrel.h"
#include "worker/usbworker.h"

#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include <libusb.h>

#include <cstdlib>

namespace {
constexpr int kPollPeriodMs = 1000;
// Long enough for a transfer in flight to reach its 1000 ms time-out and the run to end.
constexpr int kTeardownWaitMs = 2500;
} // namespace

Vantrel::Vantrel(QWidget *parent) : QMainWindow(parent), ui(new Ui::Vantrel)
{
    ui->setupUi(this);

    writeLine(QStringLiteral("Morwick Vantrel version " VANTREL_VERSION));
    writeLine(QStringLiteral("By the Morwick Vantrel team <team@vantrel.example>"));
    writeLine(QStringLiteral("Starting libusb..."));
    if (libusb_init(&ctx) != 0) {
        QMessageBox::information(this, QStringLiteral("libusb Error"),
                                 tr("Unable to start libusb, are you running the correct build?"));
        std::exit(-1);
    }
    libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, LIBUSB_LOG_LEVEL_INFO);
    writeLine(QStringLiteral("libusb started"));

    hotplugTimer = new QTimer(this);
    connect(hotplugTimer, &QTimer::timeout, this, &Vantrel::slotHotplug);
    hotplugTimer->start(kPollPeriodMs);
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
    if (!ctx)
        return;
    hotplugTimer->stop();

    // Workers report their end through queued calls that this thread no longer serves, so
    // stop the threads' event loops directly; an upload stops after its current transfer.
    for (const QPointer<QThread> &thread : qAsConst(liveThreads)) {
        if (thread) {
            thread->requestInterruption();
            thread->quit();
        }
    }
    QDeadlineTimer deadline(kTeardownWaitMs);
    bool allStopped = true;
    for (const QPointer<QThread> &thread : qAsConst(liveThreads)) {
        if (thread && thread->isRunning())
            allStopped = thread->wait(deadline) && allStopped;
    }
    for (const QPointer<QThread> &thread : qAsConst(liveThreads)) {
        if (thread && !thread->isRunning())
            delete thread.data(); // its deleteLater() would need the event loop that has ended
    }
    if (pendingWorker)
        delete pendingWorker.data(); // an upload that never got the device
    liveThreads.clear();

    // A thread that would not stop may still be inside libusb: leaving the context to the
    // process exit is safe, ending it under that thread is not.
    if (allStopped) {
        libusb_exit(ctx);
        ctx = nullptr;
    }
}

void Vantrel::writeLine(const QString &line)
{
    ui->textEditConsole->append(line);
}

void Vantrel::slotWriteLine(QString str)
{
    writeLine(str);
}

QThread *Vantrel::startWorkerThread(USBWorker *worker)
{
    auto *thread = new QThread; // deletes itself once its worker has finished
    worker->moveToThread(thread);
    liveThreads.removeAll(QPointer<QThread>());
    liveThreads.append(thread);
    return thread;
}

void Vantrel::connectLifetime(QThread *thread, USBWorker *worker)
{
    connect(worker, &USBWorker::finished, thread, &QThread::quit);
    connect(worker, &USBWorker::finished, worker, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
}

void Vantrel::startProbe()
{
    // A probe must not open the device while an upload has it, and probes do not pile up:
    // a tick that cannot probe reports nothing, so presence stays as last known.
    if (probeRunning || uploadThread)
        return;

    auto *worker = new USBWorker(ctx, image, imageSize);
    QThread *thread = startWorkerThread(worker);
    connect(thread, &QThread::started, worker, &USBWorker::findFreerun);
    connectLifetime(thread, worker);
    connect(worker, &USBWorker::signalSetFlashing, this, &Vantrel::slotSetFlashing);
    connect(worker, &USBWorker::signalSetUSB, this, &Vantrel::slotSetUSB);
    connect(thread, &QThread::finished, this, [this] {
        probeRunning = false;
        if (uploadThread && pendingWorker) {
            pendingWorker.clear();
            uploadThread->start();
        }
    });
    probeRunning = true;
    thread->start();
}

bool Vantrel::refuseWhileUploading(UploadKind kind)
{
    if (!uploadThread)
        return false;
    // Every click gets an answer; the poll says it once per running upload.
    if (kind == UploadKind::Manual || !busyNoticeShown)
        writeLine(QStringLiteral("An upload is already running, wait for it to finish"));
    busyNoticeShown = true;
    return true;
}

void Vantrel::startUpload(UploadKind kind)
{
    if (refuseWhileUploading(kind))
        return;

    auto *worker = new USBWorker(ctx, image, imageSize);
    QThread *thread = startWorkerThread(worker);
    connect(worker, &USBWorker::signalWriteLine, this, &Vantrel::slotWriteLine);
    connect(thread, &QThread::started, worker, &USBWorker::find);
    connectLifetime(thread, worker);
    if (kind == UploadKind::Automatic)
        connect(worker, &USBWorker::signalSetFlashing, this, &Vantrel::slotSetFlashing);
    connect(worker, &USBWorker::progress, ui->progressBar, &QProgressBar::setValue);
    connect(thread, &QThread::finished, this, [this] {
        uploadThread.clear();
        busyNoticeShown = false;
    });

    uploadThread = thread;
    if (probeRunning)
        pendingWorker = worker; // starts as soon as the probe has let the device go
    else
        thread->start();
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

void Vantrel::slotHotplug()
{
    startProbe();
    if (hasUsb && autoUpload && !isFlashing)
        runAutomaticUpload();
}

void Vantrel::runAutomaticUpload()
{
    if (refuseWhileUploading(UploadKind::Automatic))
        return;
    writeLine(QStringLiteral("Auto flashing..."));
    // Auto Upload exists to send what the file holds now: a file that cannot be read is not
    // replaced by the image of an earlier load. One box per run of failures, then lines.
    const auto failure = reloadFailing ? LoadFailure::ConsoleOnly : LoadFailure::Box;
    if (loadHexFile(hexPath, failure) < 0) {
        reloadFailing = true;
        return;
    }
    reloadFailing = false;
    startUpload(UploadKind::Automatic);
}

void Vantrel::slotSetUSB(bool has_usb)
{
    if (has_usb == hasUsb)
        return;
    hasUsb = has_usb;
    writeLine(has_usb ? QStringLiteral("Found USB Device!")
                      : QStringLiteral("USB Device disconnected"));
    ui->pushButtonFile->setEnabled(true);
}

void Vantrel::slotSetFlashing(bool is_flashing)
{
    isFlashing = is_flashing;
}
