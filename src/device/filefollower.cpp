// SPDX-License-Identifier: MIT
#include "device/filefollower.h"

#include "firmware/filepath.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#else
#include <QDir>

#include <string>

#include <windows.h>
#endif

FileFollower::FileFollower(QObject *parent)
    : QObject(parent), watcher(this), checkTimer(this), settleTimer(this)
{
    qRegisterMetaType<FollowedImage>();
    qRegisterMetaType<firmware::FirmwareFileError>();
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &FileFollower::onFileEvent);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &FileFollower::onFolderEvent);
    // A second's precision is all the safety net needs; a coarse timer wakes the process less.
    checkTimer.setTimerType(Qt::VeryCoarseTimer);
    connect(&checkTimer, &QTimer::timeout, this, &FileFollower::check);
    settleTimer.setSingleShot(true);
    connect(&settleTimer, &QTimer::timeout, this, [this] { read(true); });
}

void FileFollower::follow(const QString &path, firmware::Format readAs)
{
    stop();
    followed = path;
    format = readAs;
    told.clear();
    toldStamp = Stamp();
    watch();
    checkTimer.start(kCheckMs);
    stamp = stampNow();
    read(true);
}

void FileFollower::stop()
{
    checkTimer.stop();
    settleTimer.stop();
    const QStringList watched = watcher.files() + watcher.directories();
    if (!watched.isEmpty())
        watcher.removePaths(watched);
    followed.clear();
    current.reset();
    failure.reset();
}

FileFollower::Stamp FileFollower::stampNow() const
{
    Stamp now;
#ifdef Q_OS_UNIX
    // By the name's bytes: a name that is not valid UTF-8 is still this file.
    struct stat st = {};
    now.exists = ::stat(firmware::pathBytes(followed).constData(), &st) == 0;
    if (now.exists) {
        now.size = qint64(st.st_size);
        now.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        now.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    }
#else
    // Windows: by the UTF-16 name, in 100 ns steps. NTFS's ChangeTime is the inode's change
    // time of Unix: a file renamed over this one changes it. Counted from 1601: 100 ns steps
    // since 1970 in nanoseconds fit a qint64, since 1601 they would not.
    const std::wstring name = QDir::toNativeSeparators(followed).toStdWString();
    const HANDLE file = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    FILE_BASIC_INFO basic = {};
    LARGE_INTEGER size = {};
    now.exists = file != INVALID_HANDLE_VALUE &&
                 GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) &&
                 GetFileSizeEx(file, &size);
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (now.exists) {
        constexpr qint64 k1601To1970 = 116444736000000000; // in 100 ns steps
        now.size = size.QuadPart;
        now.modifiedNs = (basic.LastWriteTime.QuadPart - k1601To1970) * 100;
        now.changedNs = (basic.ChangeTime.QuadPart - k1601To1970) * 100;
    }
#endif
    return now;
}

void FileFollower::watch()
{
    // A file replaced by rename loses its watch with the old inode; the folder's watch sees the
    // new one arrive, and the file is watched again from here.
    const QFileInfo info(followed);
    if (!watcher.files().contains(followed) && info.exists())
        watcher.addPath(followed);
    const QString folder = info.absolutePath();
    if (!watcher.directories().contains(folder) && QFileInfo(folder).isDir())
        watcher.addPath(folder);
}

void FileFollower::onFileEvent()
{
    // Each write to the file: read it, whatever its time stamps say (they may not have moved
    // within one clock tick of the file system).
    watch();
    stamp = stampNow();
    read(false);
}

void FileFollower::onFolderEvent()
{
    // Any file of the folder (object files of the same build) wakes this; only a change of ours
    // is worth a read.
    watch();
    check();
}

void FileFollower::check()
{
    if (followed.isEmpty())
        return;
    const Stamp now = stampNow();
    if (now == stamp)
        return;
    stamp = now;
    watch();
    read(false);
}

bool FileFollower::refresh()
{
    const QByteArray before = current ? current->sha256 : QByteArray();
    check();
    return current && current->sha256 != before;
}

void FileFollower::read(bool settled)
{
    if (followed.isEmpty())
        return;
    firmware::FirmwareFileResult result = firmware::readFirmwareFile(followed, format);
    if (auto *error = std::get_if<firmware::FirmwareFileError>(&result)) {
        failure = *error;
        if (!settled) {
            // Most likely still being written: wait for the next change, or a quiet second.
            settleTimer.start(kSettleMs);
            return;
        }
        settleTimer.stop();
        if (error->reason == told)
            return;
        told = error->reason;
        emit unusable(*error);
        return;
    }
    const auto &loaded = std::get<firmware::LoadedFirmware>(result);
    // A raw binary has no end to check: one caught mid-write loads as a shorter image. It is
    // taken once it has stayed unchanged for the settle time.
    if (loaded.format == firmware::Format::Binary && !settled) {
        settleTimer.start(kSettleMs);
        return;
    }
    settleTimer.stop();
    failure.reset();
    told.clear();
    FollowedImage image;
    image.bytes = loaded.image;
    image.format = loaded.format;
    image.notes = loaded.notes;
    image.sha256 = QCryptographicHash::hash(image.bytes, QCryptographicHash::Sha256);
    // Several events of one write (data, then attributes) are one change, told once.
    const bool news = stamp != toldStamp;
    toldStamp = stamp;
    if (current && current->sha256 == image.sha256) {
        if (news)
            emit unchanged();
        return;
    }
    current = image;
    emit changed(image);
}
