#include "worker/usbworker.h"

#include "worker/uploadreport.h"

#include <QElapsedTimer>
#include <QThread>

#include <libusb.h>

USBWorker::USBWorker(libusb_context *ctx, const quint8 *image, quint16 imageSize)
    : ctx(ctx), image(reinterpret_cast<const char *>(image), imageSize), imageSize(imageSize)
{
}

USBWorker::Setup USBWorker::openDevice(bool *detachedDriver)
{
    *detachedDriver = false;
    handle = target ? openBootloaderAt(ctx, *target)
                    : DeviceHandle(libusb_open_device_with_vid_pid(ctx, upload::kVendorId,
                                                                   upload::kProductId));
    if (!handle)
        return Setup::NotFound;

    // Anything but 1 (no driver, or a system without kernel drivers) means nothing to detach.
    if (libusb_kernel_driver_active(handle.get(), upload::kInterface) == 1) {
        if (libusb_detach_kernel_driver(handle.get(), upload::kInterface) < 0)
            return Setup::DetachFailed;
        *detachedDriver = true;
    }

    // A redundant SET_CONFIGURATION is a lightweight reset of the device; a probe that
    // runs every second must not do that to a device that is already configured.
    int active = 0;
    if (libusb_get_configuration(handle.get(), &active) < 0 || active != upload::kConfiguration) {
        if (libusb_set_configuration(handle.get(), upload::kConfiguration) < 0)
            return Setup::ConfigFailed;
    }

    claim = InterfaceClaim(handle.get(), upload::kInterface);
    return claim.claimed() ? Setup::Ready : Setup::ClaimFailed;
}

void USBWorker::endRun()
{
    claim.reset();
    handle.reset();
    emit finished();
}

void USBWorker::findFreerun()
{
    bool detached = false;
    if (openDevice(&detached) == Setup::Ready) {
        emit signalSetUSB(true);
        emit signalSetFlashing(false);
    } else {
        emit signalSetUSB(false);
    }
    endRun();
}

void USBWorker::find()
{
    bool detached = false;
    const Setup setup = openDevice(&detached);
    if (detached)
        emit signalWriteLine(QStringLiteral("Detached kernel driver"));

    switch (setup) {
    case Setup::NotFound:
        emit signalWriteLine(QStringLiteral("Could not find device, check your permissions?"));
        emit signalWriteLine(whyNoBootloaderOpens(ctx));
        break;
    case Setup::DetachFailed:
        emit signalWriteLine(QStringLiteral("ERROR: Could not detach kernel driver"));
        break;
    case Setup::ConfigFailed:
        emit signalWriteLine(QStringLiteral("ERROR: Could not set USB config"));
        break;
    case Setup::ClaimFailed:
        emit signalWriteLine(QStringLiteral("ERROR: Could not claim USB interface"));
        break;
    case Setup::Ready:
        flash();
        break;
    }
    endRun();
}

void USBWorker::flash()
{
    if (!claim.claimed()) {
        emit signalWriteLine(QStringLiteral("ERROR: Device is not open"));
        return;
    }
    QElapsedTimer clock;
    clock.start();

    emit signalSetFlashing(true);
    emit progress(0);

    const auto *bytes = reinterpret_cast<const std::uint8_t *>(image.constData());
    const std::size_t blocks = upload::blockCount(imageSize);
    upload::Report report;
    auto send = [&] {
        return libusb_control_transfer(handle.get(), upload::kRequestType, upload::kSetReport,
                                       upload::kOutputReportId0, upload::kInterface, report.data(),
                                       upload::kReportSize, upload::kTransferTimeoutMs);
    };

    for (std::size_t block = 0; block < blocks; ++block) {
        // Closing the window or interrupting the command line stops between transfers.
        if (QThread::currentThread()->isInterruptionRequested()) {
            emit signalWriteLine(QStringLiteral("ERROR: Upload interrupted before block [%1], "
                                                "the application was not started")
                                     .arg(block));
            return;
        }
        upload::buildDataReport(report, bytes, imageSize, block);
        const int result = send();
        if (result < 0) {
            emit signalWriteLine(QStringLiteral("ERROR[%1]: Could not write block [%2]")
                                     .arg(QString::fromLatin1(libusb_error_name(result)))
                                     .arg(block));
            return;
        }
        emit progress(upload::progressPercent(block + 1, imageSize));
    }

    // The bootloader may reset before it acknowledges the start report, so its result says
    // nothing about the upload.
    upload::buildStartReport(report);
    send();

    emit signalWriteLine(QStringLiteral("Starting Application..."));
    emit progress(100);
    emit signalWriteLine(QStringLiteral("Uploaded %1 bytes in %2 blocks in %3 s")
                             .arg(imageSize)
                             .arg(blocks)
                             .arg(static_cast<double>(clock.elapsed()) / 1000.0, 0, 'f', 2));
}
