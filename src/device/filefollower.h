// SPDX-License-Identifier: MIT
#pragma once

// Follows one firmware file on disk and tells when its content changes. Build tools write a file
// in pieces or replace it by rename, so the file and its folder are both watched, and a check
// once a second of size and time stamps catches whatever a watch misses. The watch goes by the
// name's bytes, so a name that is not valid UTF-8 is watched too, and a build folder that is
// removed and made again is watched again: while it is gone the nearest folder above it that
// exists is watched for its return. A read that fails right
// after a change is the file caught mid-write: it is retried on the next change and told only
// when the file is still unusable a second after its last change. A raw binary, which loads
// whole or cut short alike, is taken only once it has not changed for a second.
#include "firmware/filepath.h"
#include "firmware/firmwarefile.h"
#include "firmware/nativefile.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QMetaType>

#include <memory>
#include <optional>

class FileWatch;

struct FollowedImage
{
    QByteArray bytes;
    QByteArray sha256; // of the bytes: what "the same image" means
    firmware::Format format = firmware::Format::Hex;
    QStringList notes; // the loader's notes, for the lines that report the load

    static FollowedImage of(const firmware::LoadedFirmware &loaded);
};

class FileFollower : public QObject
{
    Q_OBJECT

public:
    // How long a file that failed after a change may stay unusable before it is told.
    static constexpr int kSettleMs = 1000;
    static constexpr int kCheckMs = 1000;

    explicit FileFollower(QObject *parent = nullptr);
    ~FileFollower() override;

    // Starts following `path` and reads it at once: changed() or unusable() comes before this
    // returns. Following another file forgets everything about the last one. The file is read
    // as `format`; Auto decides by its content (and a .bin name) at each read, as a build may
    // write another format later.
    void follow(const firmware::NativePath &path, firmware::Format format = firmware::Format::Auto);
    void stop();
    const firmware::NativePath &path() const { return name; }
    // How often the safety net looks (kCheckMs unless set); a test makes it long to see that
    // the watch alone tells a change.
    void setCheckInterval(int ms);
    // Looks now whether the file has changed, as the one-second check would, and reads it if it
    // has. True when that gave a new image (told with changed()).
    bool refresh();

    // The last content that loaded; nothing before one did.
    const std::optional<FollowedImage> &image() const { return current; }
    // The file is being written (a read failed, or a raw binary has not been quiet for a
    // second yet) or stays unusable: what it holds now is not the last image that loaded.
    bool unsettled() const { return failure.has_value() || settleTimer.isActive(); }
    // Why the last read failed; nothing while the file loads.
    const std::optional<firmware::FirmwareFileError> &error() const { return failure; }
    // unusable() has told the file's present failure (it is no longer a write under way).
    bool toldUnusable() const { return failure.has_value() && !told.isEmpty(); }

signals:
    // The content loaded and differs from the last that did (or is the first).
    void changed(const FollowedImage &image);
    // Written again, or touched, with the same image; also when a file told unusable comes
    // back with the image it had before it broke.
    void unchanged();
    // The file loads again after unusable() told it could not be used. changed() or
    // unchanged() follows.
    void usable(const FollowedImage &image);
    // The file cannot be used, and has stayed so since its last change settled (or it was read
    // at follow()). Told once per reason.
    void unusable(const firmware::FirmwareFileError &error);

private:
    void watch();
    void onFileEvent();
    void onFolderEvent();
    void check();
    // Reads the file; `settled`: a failure is told now rather than after the settle time.
    void read(bool settled);

    firmware::NativePath name;
    firmware::Format format = firmware::Format::Auto;
    int checkMs = kCheckMs;
    std::unique_ptr<FileWatch> watcher;
    QTimer checkTimer;
    QTimer settleTimer;
    firmware::FileStamp stamp;     // as last looked at
    firmware::FileStamp toldStamp; // as it was when the last changed() or unchanged() was told
    std::optional<FollowedImage> current;
    std::optional<firmware::FirmwareFileError> failure;
    QString told; // the reason last told with unusable()
};

Q_DECLARE_METATYPE(FollowedImage)
Q_DECLARE_METATYPE(firmware::FirmwareFileError)
