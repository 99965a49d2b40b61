// SPDX-License-Identifier: MIT
#include "device/filefollower.h"

#include "device/filewatch.h"

#include <QCryptographicHash>

FileFollower::FileFollower(QObject *parent)
    : QObject(parent), watcher(std::make_unique<FileWatch>(
                           this, [this] { onFileEvent(); }, [this] { onFolderEvent(); })),
      checkTimer(this), settleTimer(this)
{
    qRegisterMetaType<FollowedImage>();
    qRegisterMetaType<firmware::FirmwareFileError>();
    // A second's precision is all the safety net needs; a coarse timer wakes the process less.
    checkTimer.setTimerType(Qt::VeryCoarseTimer);
    connect(&checkTimer, &QTimer::timeout, this, &FileFollower::check);
    settleTimer.setSingleShot(true);
    connect(&settleTimer, &QTimer::timeout, this, [this] { read(true); });
}

FileFollower::~FileFollower() = default;

void FileFollower::follow(const firmware::NativePath &path, firmware::Format readAs)
{
    stop();
    name = path;
    format = readAs;
    told.clear();
    toldStamp = {};
    watcher->set(name);
    watch();
    checkTimer.start(checkMs);
    stamp = firmware::fileStamp(name);
    read(true);
}

void FileFollower::stop()
{
    checkTimer.stop();
    settleTimer.stop();
    watcher->set({});
    name = {};
    current.reset();
    failure.reset();
}

void FileFollower::setCheckInterval(int ms)
{
    checkMs = ms;
    if (checkTimer.isActive())
        checkTimer.start(checkMs);
}

void FileFollower::watch()
{
    // A file replaced by rename loses its watch with the old inode, and a folder removed by a
    // clean build loses the folder's: each event aims the watches again.
    watcher->update();
}

void FileFollower::onFileEvent()
{
    // Each write to the file: read it, whatever its time stamps say (they may not have moved
    // within one clock tick of the file system).
    watch();
    stamp = firmware::fileStamp(name);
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
    if (name.isEmpty())
        return;
    const firmware::FileStamp now = firmware::fileStamp(name);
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
    if (name.isEmpty())
        return;
    firmware::FirmwareFileResult result = firmware::readFirmwareFile(name, format);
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
    const bool recovered = !told.isEmpty();
    failure.reset();
    told.clear();
    const FollowedImage image = FollowedImage::of(loaded);
    // Several events of one write (data, then attributes) are one change, told once; a file
    // that was told unusable always has news.
    const bool news = stamp != toldStamp || recovered;
    toldStamp = stamp;
    const bool same = current && current->sha256 == image.sha256;
    if (!same)
        current = image;
    if (recovered)
        emit usable(*current);
    if (!same)
        emit changed(image);
    else if (news)
        emit unchanged();
}

FollowedImage FollowedImage::of(const firmware::LoadedFirmware &loaded)
{
    return {loaded.image, QCryptographicHash::hash(loaded.image, QCryptographicHash::Sha256),
            loaded.format, loaded.notes};
}
