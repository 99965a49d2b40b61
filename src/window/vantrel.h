#pragma once

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QThread>

#include "worker/usbworker.h"

#include <cstdint>

struct libusb_context;
class QTimer;

namespace Ui {
class Vantrel;
}

class Vantrel : public QMainWindow
{
    Q_OBJECT

public:
    explicit Vantrel(QWidget *parent = nullptr);
    ~Vantrel();

    // How a failed load is shown: a modal box, or only a console line (used while the same
    // file keeps failing during Auto Upload, so the window is not buried in boxes).
    enum class LoadFailure
    {
        Box,
        ConsoleOnly
    };
    int loadHexFile(const QString &path, LoadFailure failure = LoadFailure::Box);

private slots:
    void on_pushButtonFile_clicked();
    void on_pushButtonProg_clicked();
    void on_pushButtonFreeRun_clicked();
    void on_Vantrel_destroyed();
    void slotWriteLine(QString str);
    void slotHotplug();
    void slotSetUSB(bool has_usb);
    void slotSetFlashing(bool is_flashing);

private:
    enum class UploadKind
    {
        Manual,
        Automatic
    };

    QThread *startWorkerThread(USBWorker *worker);
    void connectLifetime(QThread *thread, USBWorker *worker);
    void startProbe();
    bool refuseWhileUploading(UploadKind kind);
    void startUpload(UploadKind kind);
    void runAutomaticUpload();
    void writeLine(const QString &line);

    QString hexPath;
    libusb_context *ctx = nullptr;
    bool hasUsb = false;
    std::uint16_t imageSize = 0;
    std::uint8_t image[65536];
    bool hexLoaded = false;
    bool autoUpload = false;
    bool isFlashing = false;
    QTimer *hotplugTimer = nullptr;
    Ui::Vantrel *ui = nullptr;

    // At most one worker uses the device at a time. All of these are touched on the GUI
    // thread only: a probe or upload thread reports its end through a queued call.
    bool probeRunning = false;
    QPointer<QThread> uploadThread;    // running, or waiting for the probe to let go
    QPointer<USBWorker> pendingWorker; // made, waiting for the probe to let the device go
    bool busyNoticeShown = false;
    bool reloadFailing = false;
    QList<QPointer<QThread>> liveThreads;

    friend struct VantrelTestAccess;
};
