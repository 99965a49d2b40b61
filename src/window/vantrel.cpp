// SPDX-License-Identifier: MIT
#include "window/vantrel.h"

#include "firmware/filepath.h"
#include "ui_vantrel.h"
#include "window/buttons.h"
#include "window/console.h"
#include "window/elidedlabel.h"
#include "window/filedrop.h"
#include "window/firstframe.h"
#include "window/images.h"
#include "window/uploadbar.h"
#include "words/messages.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTextEdit>

#include <libusb.h>

#include <cstdlib>

namespace {
// An all-day Auto Upload session writes a few lines per cycle; older lines go.
constexpr int kConsoleLines = 10000;
// What the file's name claims of the status bar at most before the state's device part gives
// way to it: a longer name shortens instead.
constexpr int kFileLabelCap = 180;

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
    uploadbar::show(ui->progressBar, session);
    // Checked while armed, so that styles and screen readers show it; only showArmed() sets
    // it, and a click that changed nothing (no file yet) leaves it as it was.
    ui->pushButtonFreeRun->setCheckable(true);
    connect(ui->pushButtonFreeRun, &QPushButton::clicked, this,
            [this] { ui->pushButtonFreeRun->setChecked(autoUpload()); });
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
    connect(device, &DeviceService::progress, this, &Vantrel::showProgress);
    connect(device, &DeviceService::presenceChanged, this, &Vantrel::slotPresence);
    connect(device, &DeviceService::probed, this, &Vantrel::slotProbed);
    connect(device, &DeviceService::uploadStarted, this, &Vantrel::slotUploadStarted);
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
    for (const QString &line : messages::windowGreeting())
        writeLine(line);
    setWindowIcon(QIcon(QStringLiteral(":/images/bolt_icon_small.ico")));
    // Nothing has the focus in the first frame; a style sheet costs its parse and polish.
    buttons::showFocus(ui->centralWidget);
    // Where the bar is short, the parts that another control shows too give way first (Auto
    // Upload's state, the file's size, the device beside an upload's result); the state word
    // and the file name stay whole (the file label's tool tip has the whole path).
    statusLabel = new ElidedLabel;
    statusLabel->setObjectName(QStringLiteral("labelStatus"));
    fileLabel = new ElidedLabel;
    fileLabel->setObjectName(QStringLiteral("labelFile"));
    fileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fileLabel->setContentsMargins(0, 0, 4, 0); // clear of the window's edge, with no size grip
    // A name too long for any bar shortens in its middle rather than push the state out.
    fileLabel->setMinimumCap(kFileLabelCap);
    statusLine = new ElidedPair(statusLabel, fileLabel, ui->statusBar);
    ui->statusBar->addWidget(statusLine, 1);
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

void Vantrel::writeLine(const messages::Line &line)
{
    // A line written before the first frame still comes after the start-up lines.
    finishStartup();
    console::append(console, line);
}

void Vantrel::writeLine(const QString &line)
{
    writeLine(messages::Line{line, messages::Line::Level::Info});
}

void Vantrel::refreshStatus()
{
    session.armed = autoUpload();
    const bool canUpload = hexLoaded() && session.upload != SessionState::Upload::Running;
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
    // Open hex is there once a device has been seen at all, usable or not.
    if (session.boardSeen)
        ui->pushButtonFile->setEnabled(true);
    ui->pushButtonFreeRun->setEnabled(hexLoaded());
    uploadbar::show(ui->progressBar, session);
    if (!statusLabel)
        return;
    const QString state = statusState(session);
    statusLabel->setText(state);
    statusLabel->setDroppableParts({statusDevicePart(state)});
    fileLabel->setText(statusFile(session));
    fileLabel->setElidablePart(statusFileName(session));
    fileLabel->setDroppableParts(statusFileDroppable(session));
    statusLabel->setToolTip(statusWhy(session));
    fileLabel->setToolTip(session.file);
    statusLine->fit();
}

void Vantrel::showProgress(const UploadProgress &progress)
{
    session::progressed(session, progress);
    refreshStatus();
}

void Vantrel::startUpload(UploadKind kind)
{
    // The bar and the status follow from uploadStarted(), as for Auto Upload's uploads.
    if (!device->startUpload(image, kind))
        writeLine({messages::alreadyRunning(),
                   messages::Line::Level::Warning}); // every click gets an answer
}

void Vantrel::on_pushButtonProg_clicked()
{
    startUpload(UploadKind::Manual);
}

void Vantrel::on_pushButtonFreeRun_clicked()
{
    if (!hexLoaded()) {
        writeLine(messages::selectFileFirst());
        return;
    }
    const bool arming = !autoUpload();
    showArmed(arming);
    if (arming) {
        // Read now: a file that cannot be used is told at arming, and a ready board is sent the
        // image at once.
        follower->follow(firmware::NativePath::fromPath(session.file));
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
    buttons::describe(ui->pushButtonFile, buttons::openHelp(), messages::availableOnceBoardSeen());
    const QString notLoaded = messages::availableOnceLoaded();
    buttons::describe(ui->pushButtonProg, buttons::uploadHelp(),
                      hexLoaded() ? messages::availableAfterUpload() : notLoaded);
    buttons::describe(ui->pushButtonFreeRun, buttons::autoUploadHelp(), notLoaded);
}

void Vantrel::showLoadFailure()
{
    session::loadFailed(session);
    refreshStatus();
}

void Vantrel::slotPresence(PresenceChange change)
{
    for (const messages::Line &line : messages::presenceLines(change))
        writeLine(line);
}

void Vantrel::slotProbed(Presence presence)
{
    session::presence(session, presence);
    refreshStatus();
}

void Vantrel::slotUploadStarted(UploadKind, int total)
{
    // Any upload, the user's or Auto Upload's, ends what the bar said of the one before.
    session::uploadStarted(session, total);
    refreshStatus();
}

void Vantrel::slotUploadFinished(UploadOutcome outcome)
{
    for (const messages::Line &line : messages::outcomeLines(outcome))
        writeLine(line);
    session::uploadFinished(session, outcome);
    refreshStatus();
}
