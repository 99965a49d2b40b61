// SPDX-License-Identifier: MIT
#pragma once

// Follows one firmware file on disk and tells when its content changes. Build tools write a file
// in pieces or replace it by rename, so the file and its folder are both watched, and a check
// once a second of size and time stamps catches whatever a watch misses. A read that fails right
// after a change is the file caught mid-write: it is retried on the next change and told only
// when the file is still unusable a second after its last change. A raw binary, which loads
// whole or cut short alike, is taken only once it has not changed for a second.
#include "firmware/firmwarefile.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QMetaType>

#include <optional>

struct FollowedImage
{
    QByteArray bytes;
    QByteArray sha256; // of the bytes: what "the same image" means
    firmware::Format format = firmware::Format::Hex;
    QStringList notes; // the loader's notes, for the lines that report the load
};

class FileFollower : public QObject
{
    Q_OBJECT

public:
    // How long a file that failed after a change may stay unusable before it is told.
    static constexpr int kSettleMs = 1000;
    static constexpr int kCheckMs = 1000;

    explicit FileFollower(QObject *parent = nullptr);

    // Starts following `path` and reads it at once: changed() or unusable() comes before this
    // returns. Following another file forgets everything about the last one. The file is read
    // as `format`; Auto decides by its content (and a .bin name) at each read, as a build may
    // write another format later.
    void follow(const QString &path, firmware::Format format = firmware::Format::Auto);
    void stop();
    const QString &path() const { return followed; }
    // Looks now whether the file has changed, as the one-second check would, and reads it if it
    // has. True when that gave a new image (told with changed()).
    bool refresh();
    bool following() const { return !followed.isEmpty(); }

    // The last content that loaded; nothing before one did.
    const std::optional<FollowedImage> &image() const { return current; }
    // The file is being written (a read failed, or a raw binary has not been quiet for a
    // second yet) or stays unusable: what it holds now is not the last image that loaded.
    bool unsettled() const { return failure.has_value() || settleTimer.isActive(); }
    // Why the last read failed; nothing while the file loads.
    const std::optional<firmware::FirmwareFileError> &error() const { return failure; }

signals:
    // The content loaded and differs from the last that did (or is the first).
    void changed(const FollowedImage &image);
    // Written again, or touched, with the same image.
    void unchanged();
    // The file cannot be used, and has stayed so since its last change settled (or it was read
    // at follow()). Told once per reason.
    void unusable(const firmware::FirmwareFileError &error);

private:
    struct Stamp
    {
        bool exists = false;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0; // of the inode: a rename over the file changes this, not the others
        bool operator==(const Stamp &o) const
        {
            return exists == o.exists && size == o.size && modifiedNs == o.modifiedNs &&
                   changedNs == o.changedNs;
        }
        bool operator!=(const Stamp &o) const { return !(*this == o); }
    };
    Stamp stampNow() const;
    void watch();
    void onFileEvent();
    void onFolderEvent();
    void check();
    // Reads the file; `settled`: a failure is told now rather than after the settle time.
    void read(bool settled);

    QString followed;
    firmware::Format format = firmware::Format::Auto;
    QFileSystemWatcher watcher;
    QTimer checkTimer;
    QTimer settleTimer;
    Stamp stamp;     // as last looked at
    Stamp toldStamp; // as it was when the last changed() or unchanged() was told
    std::optional<FollowedImage> current;
    std::optional<firmware::FirmwareFileError> failure;
    QString told; // the reason last told with unusable()
};

Q_DECLARE_METATYPE(FollowedImage)
Q_DECLARE_METATYPE(firmware::FirmwareFileError)
