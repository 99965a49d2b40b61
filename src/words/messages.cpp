// SPDX-License-Identifier: MIT
#include "words/messages.h"

#include "worker/uploadreport.h"

#include <libusb.h>

#include <algorithm>

namespace messages {

namespace {

// Only a count of exactly 1 takes the singular, so zero reads "0 bytes". QString::number() does
// not group digits by locale, which keeps the text the same on every system.
QString counted(qint64 count, QLatin1String one, QLatin1String many)
{
    return QString::number(count) + QLatin1Char(' ') + (count == 1 ? one : many);
}

// The cause part of a not-ready message. It always ends in libusb's error name; Detach, Configure
// and a busy Claim put words before it, and the other cases are the bare name.
QString stepLabel(SetupStep step, int error)
{
    const QString name = errorName(error);
    switch (step) {
    case SetupStep::Detach:
        return QStringLiteral("kernel driver would not detach, ") + name;
    case SetupStep::Configure:
        return QStringLiteral("configuration refused, ") + name;
    case SetupStep::Claim:
        return error == LIBUSB_ERROR_BUSY ? QStringLiteral("interface busy, ") + name : name;
    case SetupStep::Ready:
    case SetupStep::NotAttached:
    case SetupStep::Open:
        break;
    }
    return name;
}

// The advice part of a not-ready message. The order matters: a busy device gets the same advice at
// every step, so Detach with LIBUSB_ERROR_BUSY says to close the other program, not to unbind the
// driver.
QString fixFor(SetupStep step, int error)
{
    if (error == LIBUSB_ERROR_BUSY)
        return QStringLiteral("another program holds it; close that program");
    if (step == SetupStep::Open)
        return openFix(error);
    if (step == SetupStep::Detach)
        return QStringLiteral("unbind the kernel driver, or replug the device");
    return QStringLiteral("replug the device");
}

} // namespace

// libusb returns a constant ASCII string that must not be freed. It has an answer for unknown
// codes as well, so the result can go straight into a message.
QString errorName(int libusbError)
{
    return QString::fromLatin1(libusb_error_name(libusbError));
}

// The host is a parameter, so the wording for either platform can be asked for on any of them;
// fixFor() leaves it at its default.
QString openFix(int error, Host host)
{
    // libusb's Windows back ends open a board through its driver: HidUsb, WinUSB, libusbK or
    // libusb0. Access is denied when another program holds it (WinUSB lets one program in at a
    // time) or when the driver's own library is missing; a driver it does not know at all is
    // LIBUSB_ERROR_NOT_SUPPORTED.
    const QString ownDriver =
        QStringLiteral("in Device Manager uninstall the device with its driver, then replug it "
                       "so that Windows' own HID driver takes it");
    // Must come before the general LIBUSB_ERROR_ACCESS test below, which would otherwise give
    // Windows users the advice about a udev rule.
    if (host == Host::Windows && error == LIBUSB_ERROR_ACCESS)
        return QStringLiteral("another program holds the board, or its driver is one libusb "
                              "cannot use: close that program; if none holds it, ") +
               ownDriver;
    if (host == Host::Windows && error == LIBUSB_ERROR_NOT_SUPPORTED)
        return QStringLiteral("its driver is one libusb cannot use: ") + ownDriver;
    if (error == LIBUSB_ERROR_ACCESS)
        return QStringLiteral("install the udev rule 60-vantrel.rules, then replug the device");
    return QStringLiteral("replug the device");
}

// The line breaks are placed by hand for a terminal, so a reworded text has to be wrapped again.
// The exit statuses are plain text here and do not follow a change made in the code that sets
// them.
QString stoppingHelp(Host host)
{
    if (host == Host::Windows)
        return QStringLiteral(
            "Ctrl+C, Ctrl+Break and closing the console stop an upload after the current\n"
            "transfer, without starting the application; the exit status is then 130\n"
            "(Ctrl+C) or 149 (Ctrl+Break), and auto prints its tally first. A second Ctrl+C\n"
            "or Ctrl+Break ends the program at once. A pipe whose reader has gone ends the\n"
            "program quietly with status 74, after an upload under way.");
    return QStringLiteral(
        "SIGINT (Ctrl-C), SIGTERM and SIGHUP stop an upload after the current transfer,\n"
        "without starting the application; the program then dies by that signal (auto\n"
        "prints its tally first). A pipe whose reader has gone (| head) ends the program\n"
        "by SIGPIPE, after an upload under way.");
}

QString bytesText(qint64 count)
{
    return counted(count, QLatin1String("byte"), QLatin1String("bytes"));
}

QString blocksText(qint64 count)
{
    return counted(count, QLatin1String("block"), QLatin1String("blocks"));
}

// Each id is padded to four hex digits, so an id of 0x5 would read "0005". toUpper() runs over the
// finished text and changes only the letters a to f.
QString deviceId()
{
    return QStringLiteral("%1:%2")
        .arg(upload::kVendorId, 4, 16, QLatin1Char('0'))
        .arg(upload::kProductId, 4, 16, QLatin1Char('0'))
        .toUpper();
}

QString found()
{
    return QStringLiteral("Found USB Device!");
}

QString disconnected()
{
    return QStringLiteral("USB Device disconnected");
}

// Cause and fix without an opening, for the "message" of a JSON presence event. Configure with
// LIBUSB_ERROR_IO gives "configuration refused, LIBUSB_ERROR_IO: replug the device".
QString notReadyReason(SetupStep step, int error)
{
    return stepLabel(step, error) + QStringLiteral(": ") + fixFor(step, error);
}

// Both texts go into a single arg() call, which fills the marks in one pass, so nothing inside the
// inserted cause can be taken for a mark.
QString notReady(const Presence &presence)
{
    return QStringLiteral("USB Device found but not ready (%1): %2")
        .arg(stepLabel(presence.step, presence.error), fixFor(presence.step, presence.error));
}

// Absent uses noBoard() with its default arguments, which gives the general advice and names no
// other boards.
QString presenceLine(const Presence &presence)
{
    switch (presence.state) {
    case Presence::State::Ready:
        return found();
    case Presence::State::NotUsable:
        return notReady(presence);
    case Presence::State::Leaving:
        return startingApplication();
    case Presence::State::Absent:
        break;
    }
    return noBoard();
}

// A departure is settled first, without a look at change.now. For the other kinds only NotUsable
// is raised to an error; an absent board is plain information.
Line presenceLine(const PresenceChange &change)
{
    if (change.kind == PresenceChange::Kind::Departed)
        return {disconnected(), Line::Level::Info};
    // A board that is there but cannot be used is a problem to fix.
    const bool problem = change.now.state == Presence::State::NotUsable;
    return {presenceLine(change.now), problem ? Line::Level::Error : Line::Level::Info};
}

// The driver line goes first because the detaching came before the state that the second line
// reports. A departure skips it, so the list holds one or two lines.
Lines presenceLines(const PresenceChange &change)
{
    Lines lines;
    if (change.kind != PresenceChange::Kind::Departed && change.now.detachedDriver)
        lines.append({detachedDriver(), Line::Level::Info});
    lines.append(presenceLine(change));
    return lines;
}

// Two different problems: either nothing suitable is attached, or boards are there but not the one
// asked for. The second text needs both a selector that is not any() and at least one attached
// device, and it lists those as "001/002 on port 1-1.2", without the port part where it is
// unknown.
QString noBoard(const BoardSelector &which, const QVector<DeviceAddress> &attached)
{
    if (which.any() || attached.isEmpty())
        return QStringLiteral("No board is attached: no %1 device in its bootloader was found; "
                              "put the board into its bootloader (usually: press reset) and "
                              "check the cable")
            .arg(deviceId());
    QStringList others;
    for (const DeviceAddress &at : attached)
        others << (at.port.isEmpty() ? at.text()
                                     : at.text() + QStringLiteral(" on port ") + at.port);
    // The last mark follows how the board was chosen: without a port in the selector the text ends
    // "check the board's address with lsusb, or leave the option out", otherwise it speaks of the
    // port.
    return QStringLiteral("No board at %1: another %2 device is attached (%3); check the board's "
                          "%4, or leave the option out")
        .arg(which.text(), deviceId(), others.join(QStringLiteral(", ")),
             which.port.isEmpty() ? QStringLiteral("address with lsusb") : QStringLiteral("port"));
}

// NotUsable is the one state that leaves the switch; the tests below it then pick the shortest
// useful reason. The first test that fits wins.
QString presenceStatus(const Presence &presence)
{
    switch (presence.state) {
    case Presence::State::Ready:
        return QStringLiteral("Device ready");
    case Presence::State::NotUsable:
        break;
    case Presence::State::Leaving:
        return QStringLiteral("Starting application");
    case Presence::State::Absent:
        return QStringLiteral("No device");
    }
    // The console line has the whole reason and its fix; a status bar has room for its gist.
    if (presence.step == SetupStep::Open && presence.error == LIBUSB_ERROR_ACCESS)
        return QStringLiteral("Not usable: no permission");
    // Comes before the tests of the step, as in fixFor(), so a detach refused with
    // LIBUSB_ERROR_BUSY reads "busy" here and gets the matching advice on the console.
    if (presence.error == LIBUSB_ERROR_BUSY)
        return QStringLiteral("Not usable: busy");
    if (presence.step == SetupStep::Detach)
        return QStringLiteral("Not usable: driver would not detach");
    if (presence.step == SetupStep::Configure)
        return QStringLiteral("Not usable: configuration refused");
    return QStringLiteral("Not usable: ") + errorName(presence.error);
}

// Turns the index, which counts from 0, into a position for people: block 0 of 10 reads "block 1
// of 10". An upload stopped after its last block has an index of 10, and the limit keeps that at
// "block 10 of 10" instead of 11.
QString blockOf(const UploadOutcome &outcome)
{
    const std::size_t blocks = upload::blockCount(std::size_t(outcome.bytes));
    return QStringLiteral("block %1 of %2")
        .arg(std::min(std::size_t(outcome.block) + 1, blocks))
        .arg(blocks);
}

// Always two decimals: 1234 ms reads "1.23 s" and 1 ms reads "0.00 s".
QString secondsText(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'f', 2) + QStringLiteral(" s");
}

QString barIdle()
{
    return QStringLiteral("No upload running.");
}

QString barRunning()
{
    return QStringLiteral("Upload running.");
}

QString detachedDriver()
{
    return QStringLiteral("Detached kernel driver");
}

// The error lines of an upload that never sent a block. NotAttached and Open give two lines, the
// second with the fix; the later steps give only the failure, and outcomeWords() adds the
// notReady() line with the advice. Ready is no failure and gives an empty list.
QStringList setupFailed(const UploadOutcome &outcome)
{
    const QString name = errorName(outcome.error);
    // The first line is the system's own and points at permissions; the next says at once which
    // it is, so nobody goes after permissions for a board that is not plugged.
    const QString system = QStringLiteral("Could not find device, check your permissions?");
    switch (outcome.step) {
    case SetupStep::NotAttached:
        return {system, noBoard(outcome.asked, outcome.others)};
    case SetupStep::Open:
        return {system, QStringLiteral("A %1 device is attached but could not be opened (%2): %3")
                            .arg(deviceId(), name, fixFor(SetupStep::Open, outcome.error))};
    case SetupStep::Detach:
        return {QStringLiteral("ERROR: Could not detach kernel driver (%1)").arg(name)};
    case SetupStep::Configure:
        return {QStringLiteral("ERROR: Could not set USB config (%1)").arg(name)};
    case SetupStep::Claim:
        return {QStringLiteral("ERROR: Could not claim USB interface (%1)").arg(name)};
    case SetupStep::Ready:
        break;
    }
    return {};
}

// The number in brackets is the raw index from 0, while blockOf() counts from 1, so one failure
// can read "[3]" here and "block 4 of 10" in the line after it. Completed and SetupFailed have no
// block to name and give an empty text.
QString blockFailed(const UploadOutcome &outcome)
{
    switch (outcome.result) {
    case UploadOutcome::Result::BlockFailed:
        return QStringLiteral("ERROR[%1]: Could not write block [%2]")
            .arg(errorName(outcome.error))
            .arg(outcome.block);
    case UploadOutcome::Result::ShortWrite:
        return QStringLiteral("ERROR[short write, %1 of 258 bytes accepted]: Could not write "
                              "block [%2]")
            .arg(outcome.accepted)
            .arg(outcome.block);
    // When stoppedAtStart() holds, the index is already one past the last block, hence the
    // subtraction: with 10 blocks it is 10 and the line names block [9].
    case UploadOutcome::Result::Interrupted:
        // Asked for while the last block was on its way: that block went, the start report not.
        if (outcome.stoppedAtStart())
            return QStringLiteral("ERROR: Upload interrupted after the last block [%1], before "
                                  "the start report, the application was not started")
                .arg(outcome.block - 1);
        return QStringLiteral("ERROR: Upload interrupted before block [%1], the application was "
                              "not started")
            .arg(outcome.block);
    case UploadOutcome::Result::Completed:
    case UploadOutcome::Result::SetupFailed:
        break;
    }
    return {};
}

QString startingApplication()
{
    return QStringLiteral("Starting Application...");
}

// A startError of 0 means that no error was returned but too few bytes were taken, so the count of
// accepted bytes is shown instead of an error name. A timeout is worded apart from a refusal
// because the device gave no answer at all. No branch says that the application did not start,
// only that it may not have.
QString startRefused(const UploadOutcome &outcome)
{
    if (outcome.startError == 0)
        return QStringLiteral("WARNING[short write, %1 of 258 bytes accepted]: the device took "
                              "only part of the start report, the application may not have "
                              "started")
            .arg(outcome.startAccepted);
    const QString what = outcome.startError == LIBUSB_ERROR_TIMEOUT
                             ? QStringLiteral("the device did not answer the start report")
                             : QStringLiteral("the device refused the start report");
    return QStringLiteral("WARNING[%1]: %2, the application may not have started")
        .arg(errorName(outcome.startError), what);
}

QString notStarted()
{
    return QStringLiteral("Not started");
}

// For 5000 bytes in 20 blocks and 1234 ms this reads "Uploaded 5000 bytes in 20 blocks in 1.23 s".
QString uploadSummary(const UploadOutcome &outcome)
{
    return QStringLiteral("Uploaded %1 in %2 in %3")
        .arg(bytesText(outcome.bytes), blocksText(outcome.blocks), secondsText(outcome.elapsedMs));
}

// Chooses all the wording for one outcome in one place, so that the console lines, the status, the
// bar and the spoken text agree. Completed fills its fields and returns at once. The failures
// break out to the shared end, which fills in a missing bench text and takes the next step from
// the last line added, so the order of the add() calls matters.
OutcomeWords outcomeWords(const UploadOutcome &outcome)
{
    OutcomeWords words;
    Lines &lines = words.lines;
    auto add = [&lines](const QString &text, Line::Level level) { lines.append({text, level}); };
    if (outcome.detachedDriver)
        add(detachedDriver(), Line::Level::Info);
    const QString notStartedEnd = QStringLiteral("the application was not started");
    switch (outcome.result) {
    case UploadOutcome::Result::Completed:
        add(startingApplication(), Line::Level::Info);
        // The image did arrive, so this is still a completed upload with a warning. It is also the
        // only completed case with a next step; after a clean upload nextStep stays empty.
        if (outcome.startRefused) {
            add(startRefused(outcome), Line::Level::Warning);
            words.nextStep = startRefused(outcome) +
                             QStringLiteral(": if the board is still in its bootloader, reset it");
        }
        add(uploadSummary(outcome), Line::Level::Result);
        words.status = outcome.startRefused ? QStringLiteral("Uploaded, not started")
                                            : QStringLiteral("Upload done");
        // "%p%" is the QProgressBar format for the percentage, so a clean upload keeps showing the
        // number while a refused start replaces it with words.
        words.bar = outcome.startRefused ? notStarted() : QStringLiteral("%p%");
        words.closing = QStringLiteral("Upload complete");
        words.bench = QStringLiteral("uploaded %1 in %2")
                          .arg(bytesText(outcome.bytes), secondsText(outcome.elapsedMs));
        words.spoken = outcome.startRefused ? words.nextStep : QStringLiteral("Upload done.");
        return words;
    case UploadOutcome::Result::SetupFailed:
        for (const QString &line : setupFailed(outcome))
            add(line, Line::Level::Error);
        // Opened, but not usable: why, and what to do about it. (Not found or not opened: the
        // lines above say which, and the fix.)
        if (outcome.step != SetupStep::NotAttached && outcome.step != SetupStep::Open)
            add(notReady(outcome.setupPresence()), Line::Level::Error);
        // A missing board gets a status of its own, which the bar repeats. For any other step the
        // status stays general and the bar carries the reason, such as "Not usable: busy".
        words.status = outcome.step == SetupStep::NotAttached
                           ? QStringLiteral("No board attached")
                           : QStringLiteral("Upload failed, device not ready");
        // The gist of why the board could not be used, as the status bar words it for a board
        // that is there.
        words.bar = outcome.step == SetupStep::NotAttached
                        ? words.status
                        : presenceStatus(outcome.setupPresence());
        words.closing = QStringLiteral("device not ready, nothing was uploaded");
        words.bench = QStringLiteral("failed, the device was not ready");
        break;
    case UploadOutcome::Result::BlockFailed:
    case UploadOutcome::Result::ShortWrite:
        add(blockFailed(outcome), Line::Level::Error);
        // Added after the bare error line on purpose: as the last line it becomes nextStep and the
        // spoken text, so the user is told what to do and not only which block failed.
        add(QStringLiteral("Upload failed at %1, %2: put the board into its bootloader again "
                           "(usually: press reset) and upload again; if it fails again, try "
                           "another cable or port")
                .arg(blockOf(outcome), notStartedEnd),
            Line::Level::Error);
        words.status = QStringLiteral("Upload failed at ") + blockOf(outcome);
        words.bar = QStringLiteral("Failed at ") + blockOf(outcome);
        words.closing = QStringLiteral("upload failed, ") + notStartedEnd;
        break;
    case UploadOutcome::Result::Interrupted:
        // The only line added for an interruption, so it also becomes the next step. The bench
        // text is set here because the shared one below would call the stop a failure.
        add(blockFailed(outcome), Line::Level::Error);
        words.status = QStringLiteral("Upload interrupted");
        words.bar = QStringLiteral("Interrupted");
        // Its error line says it all: no closing line of its own.
        words.bench = QStringLiteral("interrupted %1 after %2, %3")
                          .arg(outcome.stoppedAtStart() ? QStringLiteral("before the start report")
                                                        : QStringLiteral("at ") + blockOf(outcome),
                               secondsText(outcome.elapsedMs), notStartedEnd);
        break;
    }
    // Reached with an empty bench text only by BlockFailed and ShortWrite, since the other
    // failures have set their own. An example is "failed at block 4 of 10 after 1.23 s, the
    // application was not started".
    if (words.bench.isEmpty())
        words.bench = QStringLiteral("failed at %1 after %2, %3")
                          .arg(blockOf(outcome), secondsText(outcome.elapsedMs), notStartedEnd);
    // constLast() must not be called on an empty list. With no board attached, the last line is
    // the noBoard() advice and not the general line about permissions.
    if (!lines.isEmpty())
        words.nextStep = lines.constLast().text;
    words.spoken = words.nextStep;
    return words;
}

// Builds the whole set of words and keeps one part, as outcomeStatus() and benchLine() do, so a
// change of wording belongs in outcomeWords().
Lines outcomeLines(const UploadOutcome &outcome)
{
    return outcomeWords(outcome).lines;
}

QString outcomeStatus(const UploadOutcome &outcome)
{
    return outcomeWords(outcome).status;
}

// Adds the running counts to the bench text, as in "uploaded 5000 bytes in 1.23 s (uploaded 3,
// failed 1)". The arg() calls run one after another, so the bench text must not contain marks such
// as %2, which a later call would fill.
QString benchLine(const UploadOutcome &outcome, int uploaded, int failed)
{
    return QStringLiteral("%1 (uploaded %2, failed %3)")
        .arg(outcomeWords(outcome).bench)
        .arg(uploaded)
        .arg(failed);
}

QString alreadyRunning()
{
    return QStringLiteral("An upload is already running, wait for it to finish");
}

QString stillInBootloader()
{
    return QStringLiteral("The device is still in its bootloader after the automatic upload: "
                          "not sending the image again until it is replugged or reset");
}

// The caller says whether Auto Upload can be armed again: the window passes true, and false leaves
// that remedy out of the advice. For a stop at the start report the block count is worked out from
// the image size, giving for example "before the start report, after all 10 blocks"; otherwise the
// place comes from blockOf().
QString lastUploadFailed(const UploadOutcome &outcome, bool canRearm)
{
    // An upload stopped after its last block failed only at the start report.
    const QString where =
        outcome.stoppedAtStart()
            ? QStringLiteral("before the start report, after all %1")
                  .arg(blocksText(qint64(upload::blockCount(std::size_t(outcome.bytes)))))
            : QStringLiteral("at ") + blockOf(outcome);
    const QString when = canRearm ? QStringLiteral("when the file changes, when Auto Upload is "
                                                   "armed again or when the board is replugged")
                                  : QStringLiteral("when the file changes or when the board is "
                                                   "replugged");
    return QStringLiteral("The last upload to this board failed %1; it is sent again %2")
        .arg(where, when);
}

} // namespace messages
