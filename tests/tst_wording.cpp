// SPDX-License-Identifier: MIT
// The words: every way an upload can end in every place it is told (console, status bar,
// progress bar, vantrel-cli's closing and bench lines), and the window's status line as a pure
// function of the session: a table of what happened, in order, and what the user reads.
#include "device/session.h"
#include "window/statusline.h"
#include "words/jsonevents.h"
#include "words/messages.h"

#include <QTest>

#include <libusb.h>

namespace {

// Builds the Presence that play() hands to the session, with the board fixed at bus 1, address 2.
// NotUsable is tied to one cause, a failed claim with error -6, and that pair is what the status
// line tests expect to read as "Not usable: busy". The other states, Absent included, carry
// SetupStep::Ready and error 0.
Presence board(Presence::State state)
{
    Presence p;
    p.state = state;
    p.where.bus = 1;
    p.where.address = 2;
    p.step = state == Presence::State::NotUsable ? SetupStep::Claim : SetupStep::Ready;
    p.error = state == Presence::State::NotUsable ? -6 : 0; // LIBUSB_ERROR_BUSY
    return p;
}

// Turns the word after "finish" into an outcome: "done", "refused" and "stall" are matched
// exactly, and any other word, such as "none", becomes a setup failure with no board attached. A
// misspelt word is therefore not reported; it reads as a missing board.
UploadOutcome outcome(const QString &how)
{
    UploadOutcome o;
    // These figures are fixed whatever size the played "load" step gave. They matter for "stall",
    // where blocks is overwritten with 3 and bytes is what remains to tell that the upload had 20
    // blocks.
    o.bytes = 5000;
    o.blocks = 20;
    if (how == QLatin1String("done")) {
        o.result = UploadOutcome::Result::Completed;
    } else if (how == QLatin1String("refused")) {
        o.result = UploadOutcome::Result::Completed;
        o.startRefused = true;
        o.startError = -9; // LIBUSB_ERROR_PIPE
    } else if (how == QLatin1String("stall")) {
        o.result = UploadOutcome::Result::BlockFailed;
        // The index counts from 0 and the user's text from 1, so index 3 is told as "block 4 of
        // 20". The same 3 is also the number of blocks sent before the failure.
        o.block = 3;
        o.blocks = 3;
        o.error = -9;
    } else {
        o.result = UploadOutcome::Result::SetupFailed;
        o.step = SetupStep::NotAttached;
    }
    return o;
}

// Plays "board ready", "load a.hex 1000", "start", "progress 50", "finish done", ... in order.
SessionState play(const QStringList &steps)
{
    // An empty list of steps returns this default session, which the "nothing yet" row uses.
    SessionState state;
    for (const QString &step : steps) {
        // The split is on single spaces, so a file name in a step can't contain one and a doubled
        // space would shift the arguments. Missing arguments are harmless to read: value() gives
        // an empty string past the end, and toInt() then gives 0.
        const QStringList w = step.split(QLatin1Char(' '));
        const QString verb = w.value(0);
        if (verb == QLatin1String("board")) {
            const QString how = w.value(1);
            // Only "ready", "leaving" and "busy" are recognised; "absent" and any other word mean
            // Absent.
            session::presence(state,
                              board(how == QLatin1String("ready")     ? Presence::State::Ready
                                    : how == QLatin1String("leaving") ? Presence::State::Leaving
                                    : how == QLatin1String("busy")    ? Presence::State::NotUsable
                                                                      : Presence::State::Absent));
        } else if (verb == QLatin1String("load")) {
            // The directory is added here and the expected texts show just "a.hex", so the rows
            // also check that the path is cut down to the file name.
            session::loaded(state, QStringLiteral("/fw/") + w.value(1), w.value(2).toInt());
        } else if (verb == QLatin1String("sending")) {
            session::sending(state, QStringLiteral("/fw/") + w.value(1), w.value(2).toInt());
        } else if (verb == QLatin1String("loadfail")) {
            session::loadFailed(state);
        } else if (verb == QLatin1String("start")) {
            // The upload's size is the one last loaded, so a "load" step has to come before
            // "start" for the size to mean anything.
            session::uploadStarted(state, state.imageSize);
        } else if (verb == QLatin1String("progress")) {
            UploadProgress p;
            // The step gives only a percentage. The total is carried over from the session,
            // because a fresh UploadProgress would otherwise replace it with its default.
            p.total = state.progress.total;
            p.percent = w.value(1).toInt();
            session::progressed(state, p);
        } else if (verb == QLatin1String("finish")) {
            session::uploadFinished(state, outcome(w.value(1)));
        } else if (verb == QLatin1String("armed")) {
            // "armed uploaded 14:02:11"
            state.armed = true;
            // The fields are set directly, not through a session function. The word "uploaded" in
            // the step is there for the reader and isn't examined: the note is Uploaded in any
            // case, and only the third word, the time, is used.
            state.autoNote = SessionState::AutoNote::Uploaded;
            // The day is arbitrary, since the expected text shows only the time: "14:02:11" in the
            // step comes back as "a.hex uploaded 14:02:11".
            state.autoNoteTime = QDateTime(
                QDate(2026, 12, 18), QTime::fromString(w.value(2), QStringLiteral("HH:mm:ss")));
        } else {
            // Aborts the whole test program, so a misspelt verb can't be skipped and leave a row
            // passing for the wrong reason.
            qFatal("unknown step %s", qPrintable(step));
        }
    }
    return state;
}

// An outcome of `bytes` image bytes that failed or ended as `result` says.
UploadOutcome ended(UploadOutcome::Result result, int bytes = 5000)
{
    UploadOutcome o;
    o.result = result;
    o.where.bus = 1;
    o.where.address = 2;
    o.bytes = bytes;
    // Counted by the upload code's own function, so the outcome agrees with how an image is really
    // divided: the tables expect 20 blocks for 5000 bytes and 1 block for 1 byte.
    o.blocks = int(upload::blockCount(std::size_t(bytes)));
    // Chosen to show rounding to two decimals: 1234 ms is told as "1.23 s".
    o.elapsedMs = 1234;
    return o;
}

// An upload that ended before its first block. It starts from ended() to keep the address, size
// and time, then sets blocks back to 0, as ended() fills in the count for a full upload.
UploadOutcome setupFailedAt(SetupStep step, int error)
{
    UploadOutcome o = ended(UploadOutcome::Result::SetupFailed);
    o.step = step;
    o.error = error;
    o.blocks = 0;
    return o;
}

// An upload that ended at a given block, counted from 0. The index equals the number of blocks
// already sent, so one argument fills both fields: 3 means three went through and the fourth did
// not. An index equal to the block count, 20 for 5000 bytes, means all blocks were sent and the
// start report was not. The accepted count matters for a short write.
UploadOutcome blockFailedAt(UploadOutcome::Result result, int block, int error, int accepted = 0)
{
    UploadOutcome o = ended(result);
    o.block = block;
    o.blocks = block;
    o.error = error;
    o.accepted = accepted;
    return o;
}

// "E: text" for an error line, "W:" a warning, "R:" the summary, "I:" the rest.
QString joined(const messages::Lines &lines)
{
    QStringList out;
    for (const messages::Line &line : lines) {
        const char *level = line.level == messages::Line::Level::Error     ? "E: "
                            : line.level == messages::Line::Level::Warning ? "W: "
                            : line.level == messages::Line::Level::Result  ? "R: "
                                                                           : "I: ";
        // The + binds tighter than the <<, so prefix and text go into the list as one item. The
        // join below keeps the order of the lines, so a test fails if lines swap places as well as
        // if a level changes.
        out << QLatin1String(level) + line.text;
    }
    return out.join(QLatin1Char('\n'));
}

} // namespace

// Qt Test finds the private slots by name through the meta-object and pairs each test with the
// slot of the same name ending in _data. That slot runs first and fills a table, then the test
// runs once per row. A test without such a slot, like fileEventsHaveOneShape(), runs once.
class TestWording : public QObject
{
    Q_OBJECT

private slots:
    void outcomeInEveryPlace_data();
    void outcomeInEveryPlace();
    void fileEventsHaveOneShape();
    void readsTheSession_data();
    void readsTheSession();
    void barAfterAnUpload_data();
    void barAfterAnUpload();
};

void TestWording::outcomeInEveryPlace_data()
{
    // QFETCH looks columns up by name and type, while the << values below fill them by position. A
    // new column therefore needs a value at the same place in each row and a matching QFETCH. The
    // column type must be one that Qt's meta-type system can hold.
    QTest::addColumn<UploadOutcome>("outcome");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("closing");
    QTest::addColumn<QString>("bench");
    using R = UploadOutcome::Result;
    // The shared phrases are written out here, not taken from the messages code, so a change of
    // wording there makes these rows fail until the text is changed here too.
    const QString notStarted = QStringLiteral("the application was not started");
    const QString again = QStringLiteral(": put the board into its bootloader again (usually: "
                                         "press reset) and upload again; if it fails again, try "
                                         "another cable or port");
    const QString noBoard = QStringLiteral(
        "No board is attached: no 03EB:2067 device in its bootloader was found; put the board "
        "into its bootloader (usually: press reset) and check the cable");
    // First line when the board is absent or can't be opened. The claim and detach failures
    // further down open with a line naming their own step instead.
    const QString findLine = QStringLiteral("E: Could not find device, check your permissions?");

    // The bar text "%p%" is a QProgressBar format in which %p is replaced by the percentage, so
    // after a good upload the bar goes on showing its number.
    UploadOutcome done = ended(R::Completed);
    QTest::newRow("done") << done
                          << "I: Starting Application...\nR: Uploaded 5000 bytes in 20 blocks in "
                             "1.23 s"
                          << "Upload done"
                          << "%p%"
                          << "Upload complete"
                          << "uploaded 5000 bytes in 1.23 s";
    // Covers the singular forms "1 byte" and "1 block", the place of the driver line before the
    // start line, and rounding at the low end: 5 ms becomes "0.01 s".
    UploadOutcome oneByte = ended(R::Completed, 1);
    oneByte.detachedDriver = true;
    oneByte.elapsedMs = 5;
    QTest::newRow("one byte, a driver detached first")
        << oneByte
        << "I: Detached kernel driver\nI: Starting Application...\nR: Uploaded 1 byte in 1 "
           "block in 0.01 s"
        << "Upload done"
        << "%p%"
        << "Upload complete"
        << "uploaded 1 byte in 0.01 s";
    // The image itself was written, so the result stays Completed: the console gives a warning and
    // still ends with the summary, and the closing and bench lines are those of a good upload.
    // Only the status and the bar say that the application did not start.
    UploadOutcome stalledStart = done;
    stalledStart.startRefused = true;
    stalledStart.startError = LIBUSB_ERROR_PIPE;
    QTest::newRow("start report stalled")
        << stalledStart
        << "I: Starting Application...\nW: WARNING[LIBUSB_ERROR_PIPE]: the device refused the "
           "start report, the application may not have started\nR: Uploaded 5000 bytes in 20 "
           "blocks in 1.23 s"
        << "Uploaded, not started"
        << "Not started"
        << "Upload complete"
        << "uploaded 5000 bytes in 1.23 s";
    // Same outcome with another error code, which changes the wording from "refused" to "did not
    // answer".
    UploadOutcome unansweredStart = stalledStart;
    unansweredStart.startError = LIBUSB_ERROR_TIMEOUT;
    QTest::newRow("start report not answered")
        << unansweredStart
        << "I: Starting Application...\nW: WARNING[LIBUSB_ERROR_TIMEOUT]: the device did not "
           "answer the start report, the application may not have started\nR: Uploaded 5000 "
           "bytes in 20 blocks in 1.23 s"
        << "Uploaded, not started"
        << "Not started"
        << "Upload complete"
        << "uploaded 5000 bytes in 1.23 s";
    UploadOutcome shortStart = stalledStart;
    // The copy still holds the pipe error, so it has to be cleared: with error 0 the warning is
    // told by the bytes accepted, "64 of 258", instead of by an error name.
    shortStart.startError = 0;
    shortStart.startAccepted = 64;
    QTest::newRow("start report short")
        << shortStart
        << "I: Starting Application...\nW: WARNING[short write, 64 of 258 bytes accepted]: the "
           "device took only part of the start report, the application may not have started\n"
           "R: Uploaded 5000 bytes in 20 blocks in 1.23 s"
        << "Uploaded, not started"
        << "Not started"
        << "Upload complete"
        << "uploaded 5000 bytes in 1.23 s";

    QTest::newRow("no board") << setupFailedAt(SetupStep::NotAttached, LIBUSB_ERROR_NO_DEVICE)
                              << findLine + "\nE: " + noBoard << "No board attached"
                              << "No board attached"
                              << "device not ready, nothing was uploaded"
                              << "failed, the device was not ready";
    // The address asked for, 001/004, is free while a board sits at 001/002. The advice therefore
    // names the attached board with its port and points to the address, not the cable. Status and
    // bar stay the same as with no board at all.
    UploadOutcome another = setupFailedAt(SetupStep::NotAttached, LIBUSB_ERROR_NO_DEVICE);
    DeviceAddress asked;
    asked.bus = 1;
    asked.address = 4;
    another.asked.address = asked;
    DeviceAddress other;
    other.bus = 1;
    other.address = 2;
    other.port = QStringLiteral("1-1.2");
    another.others = {other};
    QTest::newRow("not the board asked for")
        << another
        << findLine +
               "\nE: No board at 001/004: another 03EB:2067 device is attached (001/002 on port "
               "1-1.2); check the board's address with lsusb, or leave the option out"
        << "No board attached"
        << "No board attached"
        << "device not ready, nothing was uploaded"
        << "failed, the device was not ready";
    // The status says only that the device was not ready; the cause goes to the bar and the
    // console.
    QTest::newRow("no permission")
        << setupFailedAt(SetupStep::Open, LIBUSB_ERROR_ACCESS)
        << findLine +
               "\nE: A 03EB:2067 device is attached but could not be opened "
               "(LIBUSB_ERROR_ACCESS): install the udev rule 60-vantrel.rules, then replug the "
               "device"
        << "Upload failed, device not ready"
        << "Not usable: no permission"
        << "device not ready, nothing was uploaded"
        << "failed, the device was not ready";
    QTest::newRow("interface busy")
        << setupFailedAt(SetupStep::Claim, LIBUSB_ERROR_BUSY)
        << "E: ERROR: Could not claim USB interface (LIBUSB_ERROR_BUSY)\nE: USB Device found "
           "but not ready (interface busy, LIBUSB_ERROR_BUSY): another program holds it; close "
           "that program"
        << "Upload failed, device not ready"
        << "Not usable: busy"
        << "device not ready, nothing was uploaded"
        << "failed, the device was not ready";
    QTest::newRow("driver would not detach")
        << setupFailedAt(SetupStep::Detach, LIBUSB_ERROR_IO)
        << "E: ERROR: Could not detach kernel driver (LIBUSB_ERROR_IO)\nE: USB Device found but "
           "not ready (kernel driver would not detach, LIBUSB_ERROR_IO): unbind the kernel "
           "driver, or replug the device"
        << "Upload failed, device not ready"
        << "Not usable: driver would not detach"
        << "device not ready, nothing was uploaded"
        << "failed, the device was not ready";

    // Both ways of counting appear together: the error line gives the index from 0, "block [3]",
    // and the sentence for the user counts from 1, "block 4 of 20".
    QTest::newRow("block stalled")
        << blockFailedAt(R::BlockFailed, 3, LIBUSB_ERROR_PIPE)
        << "E: ERROR[LIBUSB_ERROR_PIPE]: Could not write block [3]\nE: Upload failed at block 4 "
           "of 20, " +
               notStarted + again
        << "Upload failed at block 4 of 20"
        << "Failed at block 4 of 20"
        << "upload failed, " + notStarted << "failed at block 4 of 20 after 1.23 s, " + notStarted;
    // Index 19 is the last of 20 blocks. The error is 0 because the transfer reported none; the
    // failure shows only in 100 of 258 bytes being accepted.
    QTest::newRow("last block short")
        << blockFailedAt(R::ShortWrite, 19, 0, 100)
        << "E: ERROR[short write, 100 of 258 bytes accepted]: Could not write block [19]\nE: "
           "Upload failed at block 20 of 20, " +
               notStarted + again
        << "Upload failed at block 20 of 20"
        << "Failed at block 20 of 20"
        << "upload failed, " + notStarted << "failed at block 20 of 20 after 1.23 s, " + notStarted;
    // An interruption gets no advice to reset and try again, and its closing line is empty. The
    // bench line still counts from 1, so index 0 reads "block 1 of 20".
    QTest::newRow("interrupted at the first block")
        << blockFailedAt(R::Interrupted, 0, 0)
        << "E: ERROR: Upload interrupted before block [0], " + notStarted << "Upload interrupted"
        << "Interrupted"
        << ""
        << "interrupted at block 1 of 20 after 1.23 s, " + notStarted;
    // Index 20 is one past the last block, so there is no block to name as the next one. The text
    // names the last block, [19], and the start report instead of a "block 21 of 20".
    QTest::newRow("interrupted before the start report")
        << blockFailedAt(R::Interrupted, 20, 0)
        << "E: ERROR: Upload interrupted after the last block [19], before the start report, " +
               notStarted
        << "Upload interrupted"
        << "Interrupted"
        << ""
        << "interrupted before the start report after 1.23 s, " + notStarted;
}

// Each way an upload ends reads the same wherever it is told: the console's lines and levels
// (screen readers announce by level), the bars, and the command line's own lines.
void TestWording::outcomeInEveryPlace()
{
    QFETCH(UploadOutcome, outcome);
    QFETCH(QString, lines);
    QFETCH(QString, status);
    QFETCH(QString, bar);
    QFETCH(QString, closing);
    QFETCH(QString, bench);
    const messages::OutcomeWords words = messages::outcomeWords(outcome);
    // A failed QCOMPARE returns from the function, so a row reports its first difference only; the
    // places compared after it may differ too.
    QCOMPARE(joined(words.lines), lines);
    QCOMPARE(words.status, status);
    QCOMPARE(words.bar, bar);
    QCOMPARE(words.closing, closing);
    QCOMPARE(words.bench, bench);
    // After an upload that did not end well, what to do is said in a sentence that names it.
    QCOMPARE(words.nextStep.isEmpty(), outcome.startTaken());
    // The spoken text only has to exist; its wording is not fixed by this table.
    QCOMPARE(words.spoken.isEmpty(), false);
}

// A controller reads every file event with the same fields: an image read has its size, digest,
// usage and notes whichever way it came; a failed read has its message; the format is always one
// of the documented words.
void TestWording::fileEventsHaveOneShape()
{
    firmware::LoadedFirmware loaded;
    loaded.image = QByteArray(300, '\x11');
    loaded.format = firmware::Format::Elf;
    const FollowedImage image = FollowedImage::of(loaded);
    // QJsonObject::keys() returns the keys sorted, so this list must stay in alphabetical order.
    // Comparing the whole list catches an extra field as well as a missing one.
    const QStringList imageKeys{"bytes", "event",  "file",   "format",
                                "notes", "result", "sha256", "usage"};
    for (const json::FileResult result :
         {json::FileResult::Loaded, json::FileResult::Changed, json::FileResult::Usable}) {
        const QJsonObject event = json::file(QStringLiteral("a.elf"), result, image);
        QCOMPARE(event.keys(), imageKeys);
        QCOMPARE(event.value(QStringLiteral("format")).toString(), QStringLiteral("elf"));
        QCOMPARE(event.value(QStringLiteral("bytes")).toInt(), 300);
        // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits. Only the length is checked here,
        // not the digest itself.
        QCOMPARE(event.value(QStringLiteral("sha256")).toString().size(), 64);
    }
    firmware::FirmwareFileError missing;
    missing.kind = firmware::FirmwareFileError::Kind::Unreadable;
    // Auto stands for a format that was never settled, since the file couldn't be read. The event
    // must turn it into the word "none".
    missing.format = firmware::Format::Auto;
    const QJsonObject unreadable = json::file(QStringLiteral("a.hex"), missing);
    QCOMPARE(unreadable.keys(), (QStringList{"event", "file", "format", "message", "result"}));
    QCOMPARE(unreadable.value(QStringLiteral("format")).toString(), QStringLiteral("none"));
    QCOMPARE(unreadable.value(QStringLiteral("result")).toString(), QStringLiteral("unreadable"));
    firmware::FirmwareFileError bad = missing;
    bad.kind = firmware::FirmwareFileError::Kind::Invalid;
    bad.format = firmware::Format::Hex;
    const QJsonObject invalid = json::file(QStringLiteral("a.hex"), bad);
    // Both kinds of failure must have the same fields; only the values may differ. Here the format
    // was known before the contents were rejected, so it is told as "hex".
    QCOMPARE(invalid.keys(), unreadable.keys());
    QCOMPARE(invalid.value(QStringLiteral("format")).toString(), QStringLiteral("hex"));
}

void TestWording::readsTheSession_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("file");
    // Separates the two halves of the state text: first what happened to the file or the upload,
    // then the board.
    const QString dot = QStringLiteral(" \u00b7 ");
    QTest::newRow("nothing yet") << QStringList{} << "No device"
                                 << "no file | Auto off";
    QTest::newRow("a board") << QStringList{"board ready"} << "Device ready"
                             << "no file | Auto off";
    QTest::newRow("loaded") << QStringList{"board ready", "load a.hex 1000"}
                            << "Loaded, not uploaded" + dot + "Device ready"
                            << "a.hex (1000 B) | Auto off";
    // While sending, the percentage stands alone and the board's half is left out.
    QTest::newRow("uploading") << QStringList{"board ready", "load a.hex 1000", "start",
                                              "progress 50"}
                               << "Uploading 50%"
                               << "a.hex (1000 B) | Auto off";
    // The board leaves before the upload is reported finished. The outcome has to survive that
    // order, and a leaving board reads as "Starting application", not as a lost device.
    QTest::newRow("done, the board leaving")
        << QStringList{"board ready",  "load a.hex 1000", "start",
                       "progress 100", "board leaving",   "finish done"}
        << "Upload done" + dot + "Starting application"
        << "a.hex (1000 B) | Auto off";
    QTest::newRow("done, the board gone")
        << QStringList{"board ready",   "load a.hex 1000", "start",
                       "board leaving", "finish done",     "board absent"}
        << "Upload done" + dot + "No device"
        << "a.hex (1000 B) | Auto off";
    // Armed with a board waiting, a second file opened is sent at once: its upload is the news.
    QTest::newRow("a file opened and sent at once")
        << QStringList{"board ready", "load a.hex 1000", "start", "finish done",
                       "board ready", "load b.hex 2000", "start", "progress 20"}
        << "Uploading 20%"
        << "b.hex (2000 B) | Auto off";
    QTest::newRow("... and sent") << QStringList{"board ready",     "load a.hex 1000",
                                                 "load b.hex 2000", "start",
                                                 "progress 100",    "finish done"}
                                  << "Upload done" + dot + "Device ready"
                                  << "b.hex (2000 B) | Auto off";
    // Loaded while another file is sent: the state names the file being sent.
    QTest::newRow("a file loaded during another's upload")
        << QStringList{"board ready", "load a.hex 1000", "start", "progress 75", "load b.hex 2000"}
        << "Uploading 75% of a.hex"
        << "b.hex (2000 B) | Auto off";
    // The finished upload was of a.hex, but b.hex is now the loaded file. The good result must not
    // be credited to b.hex, so the state goes back to "Loaded, not uploaded".
    QTest::newRow("... which then ends")
        << QStringList{"board ready", "load a.hex 1000", "start", "load b.hex 2000", "finish done"}
        << "Loaded, not uploaded" + dot + "Device ready"
        << "b.hex (2000 B) | Auto off";
    QTest::newRow("no board") << QStringList{"load a.hex 1000", "start", "finish none"}
                              << "No board attached" + dot + "No device"
                              << "a.hex (1000 B) | Auto off";
    // Same steps as the row before plus a board arriving. "No board attached" would then
    // contradict the board's half, so the failed attempt is dropped and the file counts as not
    // uploaded.
    QTest::newRow("no board, then one arrives")
        << QStringList{"load a.hex 1000", "start", "finish none", "board ready"}
        << "Loaded, not uploaded" + dot + "Device ready"
        << "a.hex (1000 B) | Auto off";
    QTest::newRow("start report refused")
        << QStringList{"board ready", "load a.hex 1000", "start", "finish refused"}
        << "Uploaded, not started" + dot + "Device ready"
        << "a.hex (1000 B) | Auto off";
    // Loaded with 5000 bytes, not 1000, to agree with the size in outcome(), from which "of 20"
    // follows.
    QTest::newRow("failed block") << QStringList{"board ready", "load a.hex 5000", "start",
                                                 "progress 15", "finish stall"}
                                  << "Upload failed at block 4 of 20" + dot + "Device ready"
                                  << "a.hex (5000 B) | Auto off";
    // The failed load replaces "Upload done" as the news, yet a.hex and its size stay, since the
    // earlier image is still the loaded one.
    QTest::newRow("a load failed after the upload")
        << QStringList{"board ready", "load a.hex 1000", "start", "finish done", "loadfail"}
        << "Load failed" + dot + "Device ready"
        << "a.hex (1000 B) | Auto off";
    QTest::newRow("board not usable") << QStringList{"board busy", "load a.hex 1000"}
                                      << "Loaded, not uploaded" + dot + "Not usable: busy"
                                      << "a.hex (1000 B) | Auto off";
    // With Auto Upload armed, the file's half shows the time of the last upload in place of the
    // size.
    QTest::newRow("Auto Upload sent it")
        << QStringList{"board ready", "load a.hex 1000",    "armed uploaded 14:02:11",
                       "start",       "sending a.hex 1000", "finish done"}
        << "Upload done" + dot + "Device ready"
        << "a.hex uploaded 14:02:11 | Auto armed";
}

void TestWording::readsTheSession()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, state);
    QFETCH(QString, file);
    const SessionState session = play(steps);
    QCOMPARE(statusState(session), state);
    QCOMPARE(statusFile(session), file);
}

void TestWording::barAfterAnUpload_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("why"); // the tool tip's first words
    QTest::newRow("done") << "done"
                          << "%p%"
                          << "Upload done";
    QTest::newRow("start report refused")
        << "refused"
        << "Not started"
        << "WARNING[LIBUSB_ERROR_PIPE]: the device refused the start report, the application may "
           "not have started: if the board is still in its bootloader, reset it";
    QTest::newRow("failed block") << "stall"
                                  << "Failed at block 4 of 20"
                                  << "Upload failed at block 4 of 20, the application was not "
                                     "started";
    QTest::newRow("no board") << "none"
                              << "No board attached"
                              << "No board is attached";
}

// Checks an outcome twice: the bar text straight from the outcome, and the tool tip from a session
// that has lived through the same outcome.
void TestWording::barAfterAnUpload()
{
    QFETCH(QString, how);
    QFETCH(QString, text);
    QFETCH(QString, why);
    QCOMPARE(messages::outcomeWords(outcome(how)).bar, text);
    // No "board" step is played, so the explanation has to come from the outcome alone. The size
    // matches the 5000 bytes in outcome().
    const SessionState session = play({"load a.hex 5000", "start", "finish " + how});
    // Only the beginning is compared, so advice may follow it. On failure the full text is
    // printed, as a bare true or false would not show what differed.
    QVERIFY2(statusWhy(session).startsWith(why), qPrintable(statusWhy(session)));
}

// Runs with a QCoreApplication, so no display is needed; this works because the tests compare
// texts and create no widgets. The .moc include below is required because the Q_OBJECT class is
// defined in a .cpp file.
QTEST_GUILESS_MAIN(TestWording)
#include "tst_wording.moc"
