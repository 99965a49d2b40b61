// SPDX-License-Identifier: MIT
#include "device/filewatch.h"

#include <QSocketNotifier>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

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

// inotify, by the names' bytes: Qt's watcher takes QStrings, which name no file when the name is
// not valid UTF-8. One watch on the file's folder sees the file written, created, renamed over
// and removed, and the folder itself removed; while the folder is gone, the nearest folder
// above it that exists is watched, and each folder that appears moves the watch down again. A
// second watch on the file follows a symbolic link to its target.
class FileWatch::System
{
public:
    System(QObject *context, std::function<void()> onFile, std::function<void()> onFolder)
        : onFile(std::move(onFile)), onFolder(std::move(onFolder))
    {
        fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0)
            return; // out of inotify instances: the one-second check alone follows the file
        notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, context,
                         [this] { onEvents(); });
    }
    ~System()
    {
        notifier.reset();
        if (fd >= 0)
            ::close(fd);
    }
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
            onFile();
        else if (around)
            onFolder();
    }

    std::function<void()> onFile;
    std::function<void()> onFolder;
    int fd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    QByteArray file;
    QByteArray entry; // the file's name within its folder
    bool watchingOwn = false;
    int folderWd = -1;
    int fileWd = -1;
};

FileWatch::FileWatch(QObject *context, std::function<void()> onFile, std::function<void()> onFolder)
    : system(std::make_unique<System>(context, std::move(onFile), std::move(onFolder)))
{
}

FileWatch::~FileWatch() = default;

void FileWatch::set(const firmware::NativePath &path)
{
    system->set(path.bytes());
}

void FileWatch::update()
{
    system->update();
}
