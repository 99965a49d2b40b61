// SPDX-License-Identifier: MIT
// What our code adds to an upload: a 65535-byte image sent through the device core as the window
// sends it (DeviceService::startUpload() to uploadFinished() back on this thread, the device
// thread watching for device events meanwhile) against a bare loop of the same 257
// libusb_control_transfer calls (open, claim, transfers, release, close), on the same virtual
// device through the real libusb, in the same process, runs alternating.
// With zero device latency the ratio is the host's share; with 4 ms per transfer (a flash page
// write) it shows where the time of a real upload goes. Run under umockdev-wrapper.
#include "benchtable.h"
#include "device/deviceservice.h"
#include "devicerecord.h"
#include "hexfiles.h"
#include "virtualbootloader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <libusb.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int kImageSize = 65535;
constexpr double kGoalRatio = 1.05;

double nowMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Timing
{
    double wallMs = 0;
    double cpuMs = 0; // of the process: the device thread, this one and the device's
};

template <typename Upload> Timing timed(Upload upload)
{
    const double wall = nowMs(CLOCK_MONOTONIC);
    const double cpu = nowMs(CLOCK_PROCESS_CPUTIME_ID);
    upload();
    return {nowMs(CLOCK_MONOTONIC) - wall, nowMs(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

// An upload as the window asks for one: its progress and outcome come back queued, and it is over
// when the outcome has arrived here.
bool coreUpload(DeviceService &device, const QByteArray &image, int *progress)
{
    QEventLoop loop;
    bool completed = false;
    const auto counting = QObject::connect(&device, &DeviceService::progress, &loop,
                                           [progress](const UploadProgress &) { ++*progress; });
    const auto ending = QObject::connect(&device, &DeviceService::uploadFinished, &loop,
                                         [&](const UploadOutcome &outcome) {
                                             completed = outcome.succeeded();
                                             loop.quit();
                                         });
    if (device.startUpload(image, UploadKind::Manual))
        loop.exec();
    QObject::disconnect(counting);
    QObject::disconnect(ending);
    return completed;
}

// This board stays in its bootloader after the start report, and the core leaves a board that
// took one alone for its grace time (it may be leaving): the next upload waits for that, off the
// clock.
void waitUntilSettled(DeviceService &device)
{
    QEventLoop loop;
    const auto settling =
        QObject::connect(&device, &DeviceService::probed, &loop, [&](const Presence &presence) {
            if (presence.state != Presence::State::Leaving)
                loop.quit();
        });
    if (device.presence().state == Presence::State::Leaving)
        loop.exec();
    QObject::disconnect(settling);
}

// The least any uploader has to do: the reports are built before the clock starts.
bool bareUpload(libusb_context *ctx, std::vector<QByteArray> &reports)
{
    libusb_device_handle *h = libusb_open_device_with_vid_pid(ctx, VirtualBootloader::VendorId,
                                                              VirtualBootloader::ProductId);
    if (!h)
        return false;
    bool ok = libusb_claim_interface(h, 0) == 0;
    for (QByteArray &r : reports) {
        if (!ok)
            break;
        ok = libusb_control_transfer(h, 0x21, 0x09, 0x0200, 0,
                                     reinterpret_cast<unsigned char *>(r.data()), quint16(r.size()),
                                     1000) == r.size();
    }
    libusb_release_interface(h, 0);
    libusb_close(h);
    return ok;
}

bool listsDevice(libusb_context *ctx)
{
    libusb_device_handle *h = libusb_open_device_with_vid_pid(ctx, VirtualBootloader::VendorId,
                                                              VirtualBootloader::ProductId);
    if (h)
        libusb_close(h);
    return h != nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int fastRuns = argc > 1 ? std::max(3, std::atoi(argv[1])) : 41;
    const int slowRuns = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;

    auto vdev = std::make_unique<VirtualBootloader>();
    vdev->addDevice();
    libusb_context *ctx = nullptr; // after the device, ended before it
    if (libusb_init(&ctx) != 0) {
        std::fprintf(stderr, "libusb_init failed\n");
        return 2;
    }
    for (int i = 0; i < 100 && !listsDevice(ctx); ++i)
        QThread::msleep(10);

    const QByteArray image = rampImage(kImageSize);
    const QVector<QByteArray> expected = expectedReports(image);
    std::vector<QByteArray> reports(expected.begin(), expected.end());
    // Watching for events as the window does, but without the poll, whose probes would now and
    // then hold the interface just as the bare loop claims it. Ended before the device goes.
    DeviceOptions watching;
    watching.pollPeriodMs = 0;
    auto device = std::make_unique<DeviceService>(watching);
    device->start();
    int progress = 0;

    // Both must put exactly the upload's reports on the wire, or they are not comparable.
    bool ok = true;
    auto check = [&](const char *who) {
        if (receivedData(*vdev, true) != expected) {
            std::fprintf(stderr, "%s did not send the expected %d reports\n", who, expected.size());
            ok = false;
        }
        vdev->clearRecord();
    };
    vdev->clearRecord();
    ok = coreUpload(*device, image, &progress);
    check("the device core");
    waitUntilSettled(*device);
    bareUpload(ctx, reports);
    check("the bare loop");
    if (!ok)
        return 1;

    std::printf("%d reports per upload (%d-byte image)\n", expected.size(), kImageSize);
    for (const int latency : {0, 4}) {
        vdev->setLatency(latency);
        const int runs = latency == 0 ? fastRuns : slowRuns;
        const int warmup = latency == 0 ? 5 : 1;
        std::vector<double> ourWall, bareWall, ourCpu, bareCpu;
        for (int i = -warmup; i < runs; ++i) {
            // Alternate which goes first, so neither always follows the other.
            for (int k = 0; k < 2; ++k) {
                const bool ours = (k == 0) == (i % 2 == 0);
                waitUntilSettled(*device);
                const Timing t =
                    ours ? timed([&] { ok = coreUpload(*device, image, &progress) && ok; })
                         : timed([&] { ok = bareUpload(ctx, reports) && ok; });
                if (vdev->reports().size() != expected.size() || !ok) {
                    std::fprintf(stderr, "an upload did not complete\n");
                    return 1;
                }
                vdev->clearRecord();
                if (i < 0)
                    continue;
                (ours ? ourWall : bareWall).push_back(t.wallMs);
                (ours ? ourCpu : bareCpu).push_back(t.cpuMs);
            }
        }
        const double ours = bench::median(ourWall);
        const double bare = bench::median(bareWall);
        const double ratio = ours / bare;
        std::printf("latency %d ms, %d runs each: core median %.2f ms (CPU %.2f ms, max %.2f), "
                    "bare loop median %.2f ms (CPU %.2f ms, max %.2f), ratio %.3f, "
                    "%.1f us per transfer\n",
                    latency, runs, ours, bench::median(ourCpu), bench::maximum(ourWall), bare,
                    bench::median(bareCpu), bench::maximum(bareWall), ratio,
                    bare * 1000.0 / expected.size());
        const std::string what =
            latency == 0
                ? "2a Upload 65535 B, 0 ms device latency (median of " + std::to_string(runs) + ")"
                : "2b Upload 65535 B, 4 ms per transfer (median of " + std::to_string(runs) + ")";
        bench::tableRow(what, bench::fixed(ours, latency ? 0 : 2) + " ms",
                        bench::fixed(bare, latency ? 0 : 2) + " ms (bare libusb loop)",
                        bench::fixed(ratio, 3) + "×", latency == 0 ? "≤ 1.05×" : "-",
                        latency == 0 ? bench::verdict(ratio <= kGoalRatio) : "-");
        if (latency == 0)
            bench::tableRow("2c Upload host CPU, 0 ms latency (median)",
                            bench::fixed(bench::median(ourCpu), 2) + " ms",
                            bench::fixed(bench::median(bareCpu), 2) + " ms",
                            bench::fixed(bench::median(ourCpu) / bench::median(bareCpu), 3) + "×",
                            "-", "-");
    }

    device.reset();
    libusb_exit(ctx);
    vdev.reset();
    return 0;
}
