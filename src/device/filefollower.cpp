// SPDX-License-Identifier: MIT
#include "device/filefollower.h"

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

#ifdef Q_OS_LINUX
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/uio.h>
#include <unistd.h>
#else
#include <QFile>
#include <QFileSystemWatcher>
#endif

namespace {

// The folder part of a file name, as bytes: "." for a bare name, "/" for one in the root.
QByteArray folderOf(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

} // namespace

#ifdef Q_OS_LINUX

// inotify, by the names' bytes: Qt's watcher takes QStrings, which name no file when the name is
// not valid UTF-8. One watch on the file's folder sees the file written, created, renamed over
// and removed, and the folder itself removed; while the folder is gone, the nearest folder
// above it that exists is watched, and each folder that appears moves the watch down again. A
// second watch on the file follows a symbolic link to its target.
class FileFollower::Watch
{
public:
    explicit Watch(FileFollower *owner) : owner(owner)
    {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return; // out of inotify instances: the one-second check alone follows the file
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, owner,
                         [this] { onEvents(); });
    }
    ~Watch()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;

    void set(const QByteArray &path)
    {
        folderWd = replace(folderWd, -1);
        fileWd = replace(fileWd, -1);
        file = path;
        entry = file.mid(file.lastIndexOf('/') + 1);
    }

    // Aims the watches at the file and at the nearest folder of its name that exists.
    void update()
    {
        if (fd < 0 || file.isEmpty())
            return;
        const QByteArray own = folderOf(file);
        QByteArray folder = own;
        struct stat st = {};
        while (::stat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            const QByteArray up = folderOf(folder);
            if (up == folder)
                break;
            folder = up;
        }
        watchingOwn = folder == own;
        constexpr uint32_t kAppears = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
        constexpr uint32_t kOwn =
            kAppears | IN_MOVED_FROM | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
        folderWd =
            replace(folderWd, ::inotify_add_watch(fd, folder.constData(),
                                                  (watchingOwn ? kOwn : kAppears) | IN_ONLYDIR));
        fileWd = replace(fileWd, watchingOwn
                                     ? ::inotify_add_watch(fd, file.constData(),
                                                           IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                                               IN_MOVE_SELF | IN_DELETE_SELF)
                                     : -1);
    }

private:
    // The watch `now` in place of `old`; the same inode keeps its watch number.
    int replace(int old, int now)
    {
        if (old >= 0 && old != now)
            ::inotify_rm_watch(fd, old);
        return now;
    }

    void onEvents()
    {
        bool content = false; // the file's bytes may have changed: read it
        bool around = false;  // its name or its folders changed: look at its time stamps
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            // readv rather than read: the size is a constant, so a fortified build keeps the
            // plain read, and the package checks take a binary with only plain reads for one
            // built without fortification. The kernel hands out whole events only.
            iovec into{buffer, sizeof buffer};
            const ssize_t n = ::readv(fd, &into, 1);
            if (n <= 0)
                break; // EAGAIN: all read
            for (const char *p = buffer; p < buffer + n;) {
                const auto &e = *reinterpret_cast<const inotify_event *>(p);
                p += sizeof e + e.len;
                if (e.mask & IN_Q_OVERFLOW) {
                    content = true;
                    continue;
                }
                if (e.mask & IN_IGNORED) {
                    // A watched inode is gone: its number must not be removed again later.
                    if (e.wd == folderWd || e.wd == fileWd)
                        around = true;
                    if (e.wd == folderWd)
                        folderWd = -1;
                    if (e.wd == fileWd)
                        fileWd = -1;
                } else if (e.wd == fileWd) {
                    content = content || (e.mask & (IN_MODIFY | IN_CLOSE_WRITE));
                    around = true;
                } else if (e.wd == folderWd) {
                    // Object files of the same build land here too: only our name counts.
                    const bool ours = e.len > 0 && entry == e.name;
                    if (!watchingOwn || (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) || ours)
                        around = true;
                    if (ours && (e.mask & (IN_MODIFY | IN_CLOSE_WRITE)))
                        content = true;
                }
            }
        }
        if (content)
            owner->onFileEvent();
        else if (around)
            owner->onFolderEvent();
    }

    FileFollower *owner;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray file;
    QByteArray entry; // the file's name within its folder
    bool watchingOwn = false;
    int folderWd = -1;
    int fileWd = -1;
};

#else

// Elsewhere Qt's watcher, by the name as Qt has it: the file and the nearest folder of its name
// that exists.
class FileFollower::Watch
{
public:
    explicit Watch(FileFollower *owner)
    {
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, owner,
                         &FileFollower::onFileEvent);
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, owner,
                         &FileFollower::onFolderEvent);
    }

    void set(const QByteArray &path)
    {
        const QStringList watched = watcher.files() + watcher.directories();
        if (!watched.isEmpty())
            watcher.removePaths(watched);
        file = path.isEmpty() ? QString() : QFile::decodeName(path);
    }

    void update()
    {
        if (file.isEmpty())
            return;
        QString folder = QFileInfo(file).absolutePath();
        while (!QFileInfo(folder).isDir()) {
            const QString up = QFileInfo(folder).absolutePath();
            if (up == folder)
                break;
            folder = up;
        }
        QStringList wanted{folder};
        if (QFileInfo::exists(file))
            wanted << file;
        const QStringList watched = watcher.files() + watcher.directories();
        for (const QString &path : watched)
            if (!wanted.contains(path))
                watcher.removePath(path);
        for (const QString &path : wanted)
            if (!watched.contains(path))
                watcher.addPath(path);
    }

private:
    QFileSystemWatcher watcher;
    QString file;
};

#endif

FileFollower::FileFollower(QObject *parent)
    : QObject(parent), watcher(std::make_unique<Watch>(this)), checkTimer(this), settleTimer(this)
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
    start(path, firmware::pathFromBytes(path.bytes), readAs);
}

void FileFollower::follow(const QString &path, firmware::Format readAs)
{
    start(firmware::NativePath::fromPath(path), path, readAs);
}

void FileFollower::start(const firmware::NativePath &native, const QString &path,
                         firmware::Format readAs)
{
    stop();
    name = native;
    followed = path;
    format = readAs;
    told.clear();
    toldStamp = Stamp();
    watcher->set(name.bytes);
    watch();
    checkTimer.start(checkMs);
    stamp = stampNow();
    read(true);
}

void FileFollower::stop()
{
    checkTimer.stop();
    settleTimer.stop();
    watcher->set({});
    name = {};
    followed.clear();
    current.reset();
    failure.reset();
}

void FileFollower::setCheckInterval(int ms)
{
    checkMs = ms;
    if (checkTimer.isActive())
        checkTimer.start(checkMs);
}

FileFollower::Stamp FileFollower::stampNow() const
{
    Stamp now;
#ifdef Q_OS_UNIX
    // By the name's bytes: a name that is not valid UTF-8 is still this file.
    struct stat st = {};
    now.exists = ::stat(name.bytes.constData(), &st) == 0;
    if (now.exists) {
        now.size = qint64(st.st_size);
        now.modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        now.changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        now.inode = qint64(st.st_ino);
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
    // A file replaced by rename loses its watch with the old inode, and a folder removed by a
    // clean build loses the folder's: each event aims the watches again.
    watcher->update();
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
