// SPDX-License-Identifier: MIT
#include "device/filewatch.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QStringList>

// Qt's watcher, by the name as Qt has it (UTF-16 on Windows): the file and the nearest folder of
// its name that exists.
class FileWatch::System
{
public:
    System(QObject *context, const std::function<void()> &onFile,
           const std::function<void()> &onFolder)
    {
        QObject::connect(&watcher, &QFileSystemWatcher::fileChanged, context,
                         [onFile](const QString &) { onFile(); });
        QObject::connect(&watcher, &QFileSystemWatcher::directoryChanged, context,
                         [onFolder](const QString &) { onFolder(); });
    }

    // Only drops the old watches and keeps the name; nothing is watched again until update().
    void set(const firmware::NativePath &path)
    {
        const QStringList watched = watcher.files() + watcher.directories();
        // Qt prints a warning when removePaths() gets an empty list.
        if (!watched.isEmpty())
            watcher.removePaths(watched);
        file = path.text();
    }

    void update()
    {
        if (file.isEmpty())
            return;
        QString folder = QFileInfo(file).absolutePath();
        // Climbs to a folder that exists: for /a/b/c.elf with /a/b missing, `folder` goes from
        // /a/b to /a.
        while (!QFileInfo(folder).isDir()) {
            const QString up = QFileInfo(folder).absolutePath();
            // A root is its own parent; without this check the loop would never end when the root
            // itself is missing.
            if (up == folder)
                break;
            folder = up;
        }
        QStringList wanted{folder};
        // Qt cannot watch a missing file, so until it exists the folder's watch alone can report
        // it.
        if (QFileInfo::exists(file))
            wanted << file;
        const QStringList watched = watcher.files() + watcher.directories();
        // Only the differences are touched: a path Qt dropped by itself, as it does when a file is
        // removed, is not in `watched` and so is added again below.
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

FileWatch::FileWatch(QObject *context, std::function<void()> onFile, std::function<void()> onFolder)
    : system(std::make_unique<System>(context, onFile, onFolder))
{
}

FileWatch::~FileWatch() = default;

void FileWatch::set(const firmware::NativePath &path)
{
    system->set(path);
}

void FileWatch::update()
{
    system->update();
}
