// SPDX-License-Identifier: MIT
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "device/autoupload.h"
#include "device/deviceservice.h"
#include "device/session.h"
#include "window/statusline.h"
#include "words/messages.h"

class ElidedLabel;
class ElidedPair;
class QLabel;
class QMessageBox;
class QTextEdit;

namespace Ui {
class Vantrel;
}

class Vantrel : public QMainWindow
{
    Q_OBJECT

public:
    explicit Vantrel(QWidget *parent = nullptr);
    // How the window watches the device; tests and benchmarks turn the poll or hotplug off.
    explicit Vantrel(const DeviceOptions &options, QWidget *parent = nullptr);
    ~Vantrel();

    // Reads `path` into the image; on success it becomes the file both buttons act on. On
    // failure nothing changes and a modal box says what and where. -1 on failure.
    int loadHexFile(const QString &path);
    // Loads `path` as the Open hex button would, once the start-up lines are on the console
    // (a file named on the command line, or dropped on the window).
    void openFile(const QString &path);

private slots:
    void on_pushButtonFile_clicked();
    void on_pushButtonProg_clicked();
    void on_pushButtonFreeRun_clicked();
    void on_Vantrel_destroyed();
    void slotPresence(PresenceChange change);
    void slotProbed(Presence presence);
    void slotUploadStarted(UploadKind kind, int total);
    void slotUploadFinished(UploadOutcome outcome);
    void slotAutoEvent(AutoEvent event);

private:
    void finishStartup();
    void makeConsole();
    void startUpload(UploadKind kind);
    // Takes a loaded image as the one both buttons act on, and writes the lines that report it.
    enum class Commit
    {
        Loaded,  // loaded by the user
        Sending, // read by Auto Upload for the upload that has just begun
    };
    void commitImage(const QString &path, const QByteArray &bytes, firmware::Format format,
                     const QStringList &notes, Commit how);
    // The box of a followed file that cannot be used: not modal, so the device watch and Auto
    // Upload go on while it is open; one box, kept up to date.
    void showFileFailure(const firmware::FirmwareFileError &error, const QString &path);
    void showProgress(const UploadProgress &progress);
    void refreshStatus();
    void writeLine(const messages::Line &line);
    void writeLine(const QString &line); // an Info line
    // Auto Upload's look and checked state: armed or not. The console line and the status bar
    // say it in words.
    void showArmed(bool armed);
    // Tool tips and descriptions of the buttons for their state (why one is disabled).
    void describeButtons();
    // A file failed to load: the status bar and the progress bar stop telling of the upload
    // before as if it were the news.
    void showLoadFailure();

    bool hexLoaded() const { return session.fileState != SessionState::File::None; }
    bool autoUpload() const { return autoUploader && autoUploader->armed(); }

    // The image both buttons act on, as the last good load left them; its file is the
    // session's.
    QByteArray image;
    // The file, the board, the upload and Auto Upload as the core's events left them: what
    // the status line, the bar and the buttons show.
    SessionState session;
    // The device core: its thread does every probe and upload; it owns the libusb context.
    DeviceService *device = nullptr;
    // Auto Upload: the followed file and the rule of when it is sent, both in the core.
    FileFollower *follower = nullptr;
    AutoUploader *autoUploader = nullptr;
    Ui::Vantrel *ui = nullptr;
    QTextEdit *console = nullptr; // made right after the first frame

    QPointer<QMessageBox> reloadBox;
    ElidedLabel *statusLabel = nullptr; // the upload and the device
    ElidedLabel *fileLabel = nullptr;   // the file and Auto Upload
    ElidedPair *statusLine = nullptr;   // the two, side by side
    // Upload had the keyboard focus when an upload disabled it; the console holds it meanwhile.
    bool uploadFocusParked = false;
    // The start-up lines are written right after the first frame; a file to open waits for them.
    bool started = false;
    QString pendingFile;
};
