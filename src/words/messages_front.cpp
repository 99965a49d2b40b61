// SPDX-License-Identifier: MIT
// The lines of Auto Upload and the front ends' own: what the window and vantrel-cli say besides
// the device's news.
#include "words/messages.h"

#include "firmware/filepath.h"
#include "firmware/firmwareformat.h"

namespace messages {

// Gives lower-case fragments, not sentences, because autoCycle() sets them after a colon and
// autoFlashing(AutoTrigger) in parentheses.
QString triggerWords(AutoTrigger trigger)
{
    switch (trigger) {
    case AutoTrigger::Arming:
        return QStringLiteral("armed");
    case AutoTrigger::Arrival:
        return QStringLiteral("board arrived");
    case AutoTrigger::FileChange:
        // Leaves the switch for the return below it, so every path yields a text. With no default
        // label, a compiler that checks enum switches can point out a trigger added later.
        break;
    }
    return QStringLiteral("file changed");
}

namespace {
// The one time format of autoCycle() and autoNoteTime(), so console and status bar show a moment
// alike: 24-hour, zero-padded, in the zone `when` carries. An invalid QDateTime gives an empty
// string.
QString clock(const QDateTime &when)
{
    return when.toString(QStringLiteral("HH:mm:ss"));
}

// "blink.hex <what>: 5000 bytes, SHA-256 …"
QString imageLine(const QString &shown, const QString &what, const FollowedImage &image)
{
    // All four texts go in with one arg() call, which replaces in a single pass: a file name that
    // contains "%2" stays as it is. Chained calls would fill that marker with the next text.
    return QStringLiteral("%1 %2: %3, SHA-256 %4")
        .arg(shown, what, bytesText(image.bytes.size()), digestText(image.sha256));
}
} // namespace

QString autoCycle(const QDateTime &when, AutoTrigger trigger)
{
    return QStringLiteral("[%1] Auto Upload: %2").arg(clock(when), triggerWords(trigger));
}

QString autoFlashing()
{
    return QStringLiteral("Auto flashing...");
}

QString autoFlashing(AutoTrigger trigger)
{
    // arg() binds before +, so it fills only the literal in parentheses: an arrival gives "Auto
    // flashing... (board arrived)".
    return autoFlashing() + QStringLiteral(" (%1)").arg(triggerWords(trigger));
}

QString armedLine(const QString &file)
{
    // Takes a path and passes it through firmware::shownPath() here, whereas benchArmed() inserts
    // its argument as given.
    return QStringLiteral("Auto Upload armed: %1 is sent to each board that arrives in its "
                          "bootloader, and to a waiting board again when it changes")
        .arg(firmware::shownPath(file));
}

QString disarmedLine()
{
    return QStringLiteral("Auto Upload off");
}

QString benchArmed(const QString &shown)
{
    return QStringLiteral("Auto Upload armed: each board that arrives in its bootloader is sent "
                          "%1, once per arrival; a rebuilt file goes to a waiting board at once")
        .arg(shown);
}

QString waitingForBoard()
{
    return QStringLiteral("Waiting for a board in its bootloader...");
}

QString sameImage()
{
    return QStringLiteral("The file was written again with the same image, which this board "
                          "has: not sent again");
}

QString fileChanged(const QString &shown, const FollowedImage &image)
{
    return imageLine(shown, QStringLiteral("changed"), image);
}

QString fileUsableAgain(const QString &shown, const FollowedImage &image)
{
    return imageLine(shown, QStringLiteral("is usable again"), image);
}

QString waitingForGoodFile(const QString &shown, const QString &reason)
{
    // `reason` is free text and may hold a percent sign, hence one arg() call for both values
    // instead of a chain.
    return QStringLiteral("%1: %2 (waiting for a good file)").arg(shown, reason);
}

QString tally(const FleetTally &tally)
{
    // Chaining is harmless here: the first call fills %1 with digits only, which can't form a new
    // marker for the second.
    return QStringLiteral("Uploaded %1, failed %2").arg(tally.uploaded).arg(tally.failed);
}

QString digestText(const QByteArray &sha256)
{
    // Two lower-case hex digits per byte, so a 32-byte digest becomes 64 characters; an empty
    // array gives an empty string.
    return QString::fromLatin1(sha256.toHex());
}

QString autoNote(SessionState::AutoNote note)
{
    using Note = SessionState::AutoNote;
    switch (note) {
    case Note::None:
        // No note is an empty string, returned after the switch.
        break;
    case Note::Waiting:
        return QStringLiteral("waiting for a board");
    case Note::Changed:
        return QStringLiteral("changed, waiting for a board");
    case Note::Unusable:
        return QStringLiteral("not usable, see the console");
    case Note::UsableAgain:
        return QStringLiteral("usable again, waiting for a board");
    case Note::Uploading:
        return QStringLiteral("uploading");
    case Note::Uploaded:
        return QStringLiteral("uploaded");
    case Note::NotUploaded:
        return QStringLiteral("not uploaded");
    }
    return {};
}

// Starts with its own space so that it can directly follow a note: "uploaded" becomes "uploaded
// 14:02:11".
QString autoNoteTime(const QDateTime &when)
{
    return QLatin1Char(' ') + clock(when);
}

QString libusbFailed(int error)
{
    return QStringLiteral("unable to start libusb: %1").arg(errorName(error));
}

QString waitingForDevice()
{
    return QStringLiteral("Waiting for a device in its bootloader...");
}

QString noDeviceWithin(int seconds)
{
    return QStringLiteral("no device became ready within %1 s").arg(seconds);
}

QString stoppedBy(Stopped what, const QString &signal)
{
    // Already the wording for Stopped::Bench, whose case just breaks; it also keeps the pointer
    // valid whatever `what` holds.
    const char *state = "stopped";
    switch (what) {
    case Stopped::Waiting:
        state = "interrupted while waiting for a device";
        break;
    case Stopped::Watching:
        state = "stopped watching";
        break;
    case Stopped::Probe:
        state = "probe interrupted";
        break;
    case Stopped::Bench:
        break;
    }
    return QStringLiteral("%1 (%2)").arg(QLatin1String(state), signal);
}

QString formatLine(const QString &formatName)
{
    return QStringLiteral("Format: ") + formatName;
}

// Both ends are inclusive, so `last` must not be below `first`, and an empty range can't be
// expressed: equal ends mean one byte.
QString dataRange(quint32 first, quint32 last)
{
    // Upper-cases and pads the digits before "0x" is put in front, so the prefix keeps its small
    // x. Four digits is a minimum, not a limit: 0 gives 0x0000, 0x13FF stays, and 0x1FFFF keeps
    // all five.
    auto address = [](quint32 value) {
        return QStringLiteral("0x") +
               QString::number(value, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    };
    // Widened to 64 bits before the subtraction: 0x0000 to 0x13FF is 5119 - 0 + 1 = 5120 bytes,
    // and the full 32-bit range counts 4294967296, where quint32 would wrap to 0.
    return QStringLiteral("Data at %1-%2 (%3)")
        .arg(address(first), address(last), bytesText(qint64(last) - first + 1));
}

QString digestLine(const QString &digest)
{
    return QStringLiteral("SHA-256: ") + digest;
}

// VANTREL_VERSION has to be a macro that expands to a plain string literal, since it is joined to
// the text at compile time.
QStringList windowGreeting()
{
    // libusb was started before the window showed, which could still end the program if it
    // failed.
    return {QStringLiteral("Morwick Vantrel version " VANTREL_VERSION),
            QStringLiteral("By the Morwick Vantrel maintainers "
                           "<maintainers@users.noreply.c-seed-7ab72a90.example>"),
            QStringLiteral("Starting libusb..."), QStringLiteral("libusb started")};
}

QString selectFileFirst()
{
    return QStringLiteral("Please select hex file");
}

QString loadFailedState()
{
    return QStringLiteral("Load failed");
}

QString loadedState()
{
    return QStringLiteral("Loaded, not uploaded");
}

QString uploadingState(int percent, const QString &otherFile)
{
    // The last percent sign has no digit after it, so arg() leaves it alone: 75 gives "Uploading
    // 75%". The value is not clamped.
    const QString running = QStringLiteral("Uploading %1%").arg(percent);
    // The name is appended, not passed through arg(), so percent signs in it are kept.
    return otherFile.isEmpty() ? running : running + QStringLiteral(" of ") + otherFile;
}

QString noFile()
{
    return QStringLiteral("no file");
}

// Both texts bring their own separator, so they are meant to follow other status text directly.
QString armedPart(bool armed)
{
    return armed ? QStringLiteral(" | Auto armed") : QStringLiteral(" | Auto off");
}

QString sizePart(int imageSize)
{
    return QStringLiteral(" (%1 B)").arg(imageSize);
}

QString stateSeparator()
{
    // The middle dot is written as an escape, so it doesn't depend on the encoding the source is
    // read in.
    return QStringLiteral(" \u00b7 ");
}

ButtonWords openButton()
{
    // The formats come from firmware::formatList(), so this description follows that list without
    // an edit here.
    return {QStringLiteral("Open hex"),
            QStringLiteral("Opens a firmware file to upload: %1.")
                .arg(QString::fromStdString(firmware::formatList(true)))};
}

ButtonWords uploadButton()
{
    return {QStringLiteral("Upload"),
            QStringLiteral("Uploads the loaded image to the board and starts it.")};
}

ButtonWords autoButton()
{
    return {QStringLiteral("Auto Upload"),
            QStringLiteral("While on, each board that arrives in its bootloader is sent the file, "
                           "and a waiting board is sent it again when it changes.")};
}

QString availableOnceBoardSeen()
{
    return QStringLiteral("Available once a board in its bootloader has been seen.");
}

QString availableOnceLoaded()
{
    return QStringLiteral("Available once a firmware file (%1) has loaded.")
        .arg(QString::fromStdString(firmware::formatList(false)));
}

QString availableAfterUpload()
{
    return QStringLiteral("Available again when the running upload has finished.");
}

QString loadFailureTitle(firmware::Format format, bool unreadable)
{
    // Null when the format has no entry, as for Auto; both uses below have to allow for that.
    const firmware::FormatInfo *info = firmware::formatInfo(format);
    // A raw binary is loaded as it is: there is nothing to parse.
    const char *verb = unreadable                                 ? "open"
                       : !info                                    ? "load"
                       : info->format == firmware::Format::Binary ? "load"
                                                                  : "parse";
    // Without an entry the noun falls back to "firmware": a readable file read as Auto gives
    // "Unable to load firmware file", an unreadable one "Unable to open firmware file". Being
    // unreadable outranks the format, and the null test comes before info->format is read.
    return QStringLiteral("Unable to %1 %2 file")
        .arg(QLatin1String(verb), info ? QLatin1String(info->noun) : QLatin1String("firmware"));
}

QString errorBoxTitle()
{
    return QStringLiteral("Error");
}

} // namespace messages
