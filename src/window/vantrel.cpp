// SPDX-License-Identifier: MIT
#include "window/vantrel.h"

#include "ui_vantrel.h"
#include "window/buttons.h"
#include "window/console.h"
#include "window/elidedlabel.h"
#include "window/filedrop.h"
#include "window/firstframe.h"
#include "window/images.h"
#include "window/uploadbar.h"
#include "worker/messages.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTextEdit>

#include <libusb.h>

#include <cstdlib>

namespace {
// An all-day Auto Upload session writes a few lines per cycle; older lines go.
constexpr int kConsoleLines = 10000;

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
    const qreal ratio = devicePixelRatioF();
    ui->labelImage->setPixmap(splashPixmap(ratio));
    const bool dark = isDarkPalette(palette());
    ui->pushButtonFile->setIcon(buttonIcon(QStringLiteral("open"), ratio, dark));
    ui->pushButtonProg->setIcon(buttonIcon(QStringLiteral("program"), ratio, dark));
    ui->pushButtonFreeRun->setIcon(buttonIcon(QStringLiteral("freerun"), ratio, dark));
    ui->labelImage->setAccessibleName(QStringLiteral("Morwick Vantrel"));
    ui->labelImage->setAccessibleDescription(QStringLiteral("HID bootloader uploader"));
    uploadbar::idle(ui->progressBar);
    // Checked while armed, so that styles and screen readers show it; only showArmed() sets
    // it, and a click that changed nothing (no file yet) leaves it as it was.
    ui->pushButtonFreeRun->setCheckable(true);
    connect(ui->pushButtonFreeRun, &QPushButton::clicked, this,
            [this] { ui->pushButtonFreeRun->setChecked(autoUpload); });
    for (QPushButton *button : {ui->pushButtonFile, ui->pushButtonProg, ui->pushButtonFreeRun})
        buttons::onEnabledChange(button, [this] { describeButtons(); });
    describeButtons();
    // Looks like the empty console until the console itself takes its place.
    ui->frameConsole->setBackgroundRole(QPalette::Base);
    setAcceptDrops(true);
    connect(new FileDrop(this), &FileDrop::dropped, this, &Vantrel::openFile);

    device = new DeviceService(options, this);
    if (device->initError() != LIBUSB_SUCCESS) {
        QMessageBox::critical(this, QStringLiteral("libusb Error"),
                              tr("Unable to start libusb, are you running the correct build?"));
        std::exit(-1);
    }
    connect(device, &DeviceService::progress, this,
            [this](const UploadProgress &progress) { showProgress(progress.percent); });
    connect(device, &DeviceService::presenceChanged, this, &Vantrel::slotPresence);
    connect(device, &DeviceService::uploadFinished, this, &Vantrel::slotUploadFinished);
    // Made after the window's own connections, so a report reaches the window first: "Found USB
    // Device!" comes before the upload it starts.
    follower = new FileFollower(this);
    autoUploader = new AutoUploader(device, follower, this);
    connect(autoUploader, &AutoUploader::event, this, &Vantrel::slotAutoEvent);

    // The first frame shows the form; console text, status line, window icon and the device
    // watch follow right after it: they cost more than the frame itself (fonts, the multi-size
    // icon, libusb's enumeration), and the window appears sooner without them.
    afterFirstFrame(this, [this] { finishStartup(); });
}

Vantrel::~Vantrel()
{
    // The form also connected on_Vantrel_destroyed() to our own destroyed(), which QObject
    // emits once this class is already gone; cut that so teardown runs once, from here.
    disconnect(this, &QObject::destroyed, this, nullptr);
    on_Vantrel_destroyed();
    delete ui;
}

void Vantrel::finishStartup()
{
    if (started)
        return;
    started = true;
    makeConsole();
    writeLine(QStringLiteral("Morwick Vantrel version " VANTREL_VERSION));
    writeLine(QStringLiteral("By the Morwick Vantrel team <team@vantrel.example>"));
    // libusb was started by the constructor, which could still end the program if it failed.
    writeLine(QStringLiteral("Starting libusb..."));
    writeLine(QStringLiteral("libusb started"));
    setWindowIcon(QIcon(QStringLiteral(":/images/bolt_icon_small.ico")));
    // Nothing has the focus in the first frame; a style sheet costs its parse and polish.
    buttons::showFocus(ui->centralWidget);
    // The state is what the user acts on, so it stays whole; a long file name gives way (its
    // tool tip has the whole path).
    statusLabel = new QLabel(ui->statusBar);
    statusLabel->setObjectName(QStringLiteral("labelStatus"));
    ui->statusBar->addWidget(statusLabel);
    fileLabel = new ElidedLabel(ui->statusBar);
    fileLabel->setObjectName(QStringLiteral("labelFile"));
    fileLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fileLabel->setContentsMargins(0, 0, 4, 0); // clear of the window's edge, with no size grip
    ui->statusBar->addWidget(fileLabel, 1);
    refreshStatus();
    device->start();
    if (!pendingFile.isEmpty())
        loadHexFile(std::exchange(pendingFile, QString()));
}

void Vantrel::makeConsole()
{
    // Made here, not by the form: a text widget loads the first font at construction and lays
    // out text at its first paint, which together cost as much as a bare window's whole start.
    console = new QTextEdit(ui->layoutWidget);
    console->setObjectName(QStringLiteral("textEditConsole"));
    console->setReadOnly(true);
    console->document()->setMaximumBlockCount(kConsoleLines);
    // A file dropped anywhere on the window, the console included, is for the window.
    console->setAcceptDrops(false);
    console::setUp(console);
    delete ui->verticalLayout->replaceWidget(ui->frameConsole, console);
    delete ui->frameConsole;
    ui->frameConsole = nullptr;
}

void Vantrel::on_Vantrel_destroyed()
{
    if (!device)
        return;
    // Auto Upload first: it acts on the device and must not outlive it.
    delete autoUploader;
    autoUploader = nullptr;
    delete follower;
    follower = nullptr;
    // A running upload stops after its current transfer; the device thread is joined and the
    // libusb context ended, once.
    delete device;
    device = nullptr;
}

void Vantrel::writeLine(const QString &line)
{
    // A line written before the first frame (by a test, say) still comes after the start-up
    // lines.
    finishStartup();
    console::append(console, line);
}

void Vantrel::slotWriteLine(QString str)
{
    writeLine(str);
}

void Vantrel::refreshStatus()
{
    status.uploading = device && device->uploadRunning();
    status.file = hexPath;
    status.imageSize = imageSize;
    status.armed = autoUpload;
    const bool canUpload = hexLoaded && !status.uploading;
    if (!canUpload && focusWidget() == ui->pushButtonProg && console) {
        // Disabled while it has the focus, Upload would hand it to the next button, Auto
        // Upload, which the next Space would arm. The console holds it meanwhile: no key there
        // changes anything.
        console->setFocus(Qt::OtherFocusReason);
        uploadFocusParked = true;
    }
    ui->pushButtonProg->setEnabled(canUpload);
    if (canUpload && std::exchange(uploadFocusParked, false) && console && console->hasFocus())
        ui->pushButtonProg->setFocus(Qt::OtherFocusReason);
    if (!statusLabel)
        return;
    statusLabel->setText(statusState(status));
    fileLabel->setText(statusFile(status));
    fileLabel->setElidablePart(statusFileName(status));
    fileLabel->setDroppablePart(statusFileSize(status));
    statusLabel->setToolTip(status.presence.state == Presence::State::NotUsable
                                ? messages::notReady(status.presence)
                                : statusState(status));
    fileLabel->setToolTip(status.file);
}

void Vantrel::showProgress(int percent)
{
    ui->progressBar->setValue(percent);
    status.percent = percent;
    refreshStatus();
}

void Vantrel::startUpload(UploadKind kind)
{
    const QByteArray snapshot(reinterpret_cast<const char *>(image), imageSize);
    if (device->startUpload(snapshot, kind)) {
        status.percent = 0;
        status.loadFailed = false;
        uploadbar::begin(ui->progressBar);
        refreshStatus();
        return;
    }
    // Every click gets an answer (the automatic path never gets here while one runs).
    writeLine(messages::alreadyRunning());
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
    showArmed(autoUpload);
    if (autoUpload) {
        // Read now: a file that cannot be used is told at arming, and a ready board is sent the
        // image at once.
        follower->follow(hexPath);
        autoUploader->arm();
    } else {
        autoUploader->disarm();
        follower->stop();
    }
    refreshStatus();
}

void Vantrel::showArmed(bool armed)
{
    ui->pushButtonFreeRun->setChecked(armed);
    ui->pushButtonFreeRun->setStyleSheet(buttons::autoUploadSheet(armed));
}

void Vantrel::describeButtons()
{
    buttons::describe(ui->pushButtonFile, buttons::openHelp(),
                      tr("Available once a board in its bootloader has been seen."));
    buttons::describe(ui->pushButtonProg, buttons::uploadHelp(),
                      hexLoaded ? tr("Available again when the running upload has finished.")
                                : tr("Available once a HEX file has loaded."));
    buttons::describe(ui->pushButtonFreeRun, buttons::autoUploadHelp(),
                      tr("Available once a HEX file has loaded."));
}

void Vantrel::showLoadFailure()
{
    status.loadFailed = true;
    if (!device->uploadRunning())
        uploadbar::idle(ui->progressBar);
    refreshStatus();
}

void Vantrel::slotPresence(PresenceChange change)
{
    const Presence &presence = change.now;
    status.presence = presence;
    writeLine(messages::presenceLine(change).text);
    hasUsb = presence.ready();
    // A ready report of a new arrival clears it; the core keeps the record.
    if (presence.ready())
        slotSetFlashing(autoUploader->sentThisArrival() || autoUploader->uploading());
    // Open hex is there once a device has been seen at all, usable or not.
    if (presence.attached())
        ui->pushButtonFile->setEnabled(true);
    refreshStatus();
}

void Vantrel::slotUploadFinished(UploadOutcome outcome)
{
    for (const messages::Line &line : messages::outcomeLines(outcome))
        writeLine(line.text);
    status.lastUpload = outcome;
    uploadbar::finish(ui->progressBar, outcome);
    refreshStatus();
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
