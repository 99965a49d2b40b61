#pragma once

#include <QMainWindow>
#include <QString>

#include "device/deviceservice.h"

#include <cstdint>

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
    void slotSetUSB(bool has_usb);
    void slotSetFlashing(bool is_flashing);
    void slotPresence(Presence presence);
    void slotUploadFinished(UploadOutcome outcome);

private:
    void startUpload(UploadKind kind);
    void runAutomaticUpload();
    void writeLine(const QString &line);

    QString hexPath;
    // The device core: its thread does every probe and upload; it owns the libusb context.
    DeviceService *device = nullptr;
    bool hasUsb = false;
    std::uint16_t imageSize = 0;
    std::uint8_t image[65536];
    bool hexLoaded = false;
    bool autoUpload = false;
    bool isFlashing = false;
    Ui::Vantrel *ui = nullptr;

    bool busyNoticeShown = false;
    bool reloadFailing = false;

    friend struct VantrelTestAccess;
};
