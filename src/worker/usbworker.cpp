// SPDX-License-Identifier: MIT
#include "worker/usbworker.h"

#include "worker/uploadreport.h"

#include <QElapsedTimer>
#include <QThread>

#include <libusb.h>

USBWorker::USBWorker(libusb_context *ctx, const quint8 *image, quint16 imageSize)
    : ctx(ctx), image(reinterpret_cast<const char *>(image), imageSize), imageSize(imageSize)
{
    qRegisterMetaType<Presence>();
    qRegisterMetaType<UploadOutcome>();
    qRegisterMetaType<UploadProgress>();
}

UploadOutcome USBWorker::openDevice()
{
    UploadOutcome result;
    result.bytes = imageSize;
    OpenedBootloader opened = openBootloader(ctx, target);
    result.where = opened.found;
    result.asked = target;
    result.others = opened.others;
    if (!opened.handle) {
        result.step = opened.attached ? SetupStep::Open : SetupStep::NotAttached;
        result.error = opened.error;
        return result;
    }
    handle = std::move(opened.handle);

    // Anything but 1 (no driver, or a system without kernel drivers: LIBUSB_ERROR_NOT_SUPPORTED
    // on Windows) means nothing to detach.
    if (libusb_kernel_driver_active(handle.get(), upload::kInterface) == 1) {
        result.error = libusb_detach_kernel_driver(handle.get(), upload::kInterface);
        if (result.error < 0) {
            result.step = SetupStep::Detach;
            return result;
        }
        result.detachedDriver = true;
    }

    // A redundant SET_CONFIGURATION is a lightweight reset of the device; a probe that
    // runs every second must not do that to a device that is already configured.
    int active = 0;
    if (libusb_get_configuration(handle.get(), &active) < 0 || active != upload::kConfiguration) {
        result.error = libusb_set_configuration(handle.get(), upload::kConfiguration);
        // libusb's Windows back ends cannot choose a configuration (the HID one keeps the one
        // Windows set): not supported there means nothing to do, as for kernel drivers above.
        if (result.error == LIBUSB_ERROR_NOT_SUPPORTED)
            result.error = 0;
        if (result.error < 0) {
            result.step = SetupStep::Configure;
            return result;
        }
    }

    claim = InterfaceClaim(handle.get(), upload::kInterface);
    result.error = claim.claimed() ? 0 : claim.error();
    result.step = claim.claimed() ? SetupStep::Ready : SetupStep::Claim;
    return result;
}

void USBWorker::findFreerun()
{
    const UploadOutcome setup = openDevice();
    Presence presence;
    presence.where = setup.where;
    presence.step = setup.step;
    presence.error = setup.error;
    presence.detachedDriver = setup.detachedDriver;
    if (setup.step == SetupStep::Ready) {
        presence.state = Presence::State::Ready;
    } else {
        // Unplugged while being set up is gone, not "attached but not usable" (which would tell
        // the user to replug a device that has just left).
        const bool gone =
            setup.step == SetupStep::NotAttached || setup.error == LIBUSB_ERROR_NO_DEVICE;
        presence.state = gone ? Presence::State::Absent : Presence::State::NotUsable;
    }
    // Released and closed before the result, so whoever acts on it finds the device free.
    claim.reset();
    handle.reset();
    emit probed(presence);
    emit finished();
}

void USBWorker::find()
{
    outcome = openDevice();
    if (outcome.step == SetupStep::Ready)
        flash();
    else
        outcome.result = UploadOutcome::Result::SetupFailed;
    claim.reset();
    handle.reset();
    emit uploaded(outcome);
    emit finished();
}

void USBWorker::flash()
{
    // Only find() calls this, with the interface claimed.
    if (!claim.claimed())
        return;
    QElapsedTimer clock;
    clock.start();

    const auto *bytes = reinterpret_cast<const std::uint8_t *>(image.constData());
    const std::size_t blocks = upload::blockCount(imageSize);
    UploadProgress done;
    done.where = outcome.where;
    done.total = imageSize;
    done.percent = upload::progressPercent(0, imageSize);
    emit progress(done);
    upload::Report report;
    auto send = [&] {
        return libusb_control_transfer(handle.get(), upload::kRequestType, upload::kSetReport,
                                       upload::kOutputReportId0, upload::kInterface, report.data(),
                                       upload::kReportSize, upload::kTransferTimeoutMs);
    };
    auto stop = [&](UploadOutcome::Result result, std::size_t block) {
        outcome.result = result;
        outcome.block = int(block);
        outcome.blocks = int(block);
        outcome.elapsedMs = clock.elapsed();
    };

    for (std::size_t block = 0; block < blocks; ++block) {
        // Closing the window or interrupting the command line stops between transfers.
        if (QThread::currentThread()->isInterruptionRequested())
            return stop(UploadOutcome::Result::Interrupted, block);
        upload::buildDataReport(report, bytes, imageSize, block);
        const int result = send();
        if (result < 0) {
            outcome.error = result;
            return stop(UploadOutcome::Result::BlockFailed, block);
        }
        // A report the device took only in part is not a written block.
        if (std::size_t(result) < upload::kReportSize) {
            outcome.accepted = result;
            return stop(UploadOutcome::Result::ShortWrite, block);
        }
        done.bytes = int(upload::bytesCovered(block + 1, imageSize));
        done.percent = upload::progressPercent(block + 1, imageSize);
        emit progress(done);
    }

    // A request that came while the last block was on its way still keeps the application
    // from starting.
    if (QThread::currentThread()->isInterruptionRequested())
        return stop(UploadOutcome::Result::Interrupted, blocks);

    // The bootloader may reset before it acknowledges the start report, so a missing device or
    // an I/O error says nothing; a stall is the device, still there, saying no, and a time-out a
    // device that never answered: both may have left the application unstarted.
    upload::buildStartReport(report);
    const int started = send();

    outcome.result = UploadOutcome::Result::Completed;
    outcome.blocks = int(blocks);
    outcome.elapsedMs = clock.elapsed();
    // A start report taken only in part may not have reached the bootloader whole either.
    const bool shortStart = started >= 0 && std::size_t(started) < upload::kReportSize;
    outcome.startRefused =
        started == LIBUSB_ERROR_PIPE || started == LIBUSB_ERROR_TIMEOUT || shortStart;
    outcome.startError = started < 0 ? started : 0;
    outcome.startAccepted = shortStart ? started : 0;
}
