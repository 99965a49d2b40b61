// SPDX-License-Identifier: MIT
#pragma once

// The system's watch on one file and the nearest folder of its name that exists, for
// FileFollower: inotify by the name's bytes on Linux (filewatch_linux.cpp), Qt's watcher
// elsewhere (filewatch.cpp), chosen by CMake. Either calls `onFile` when the file's bytes may
// have changed and `onFolder` when its name or its folders did.
#include "firmware/filepath.h"

#include <QObject>

#include <functional>
#include <memory>

class FileWatch
{
public:
    FileWatch(QObject *context, std::function<void()> onFile, std::function<void()> onFolder);
    ~FileWatch();
    FileWatch(const FileWatch &) = delete;
    FileWatch &operator=(const FileWatch &) = delete;

    // Watches `path` from the next update(); an empty one watches nothing.
    void set(const firmware::NativePath &path);
    // Aims the watches at the file and the nearest folder of its name that exists, again after
    // the file was replaced or a folder removed or made.
    void update();

private:
    class System;
    std::unique_ptr<System> system;
};
