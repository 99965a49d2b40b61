// SPDX-License-Identifier: MIT
#pragma once

// The files in tests/data (see its README.md): toolchain output and the images other tools made
// of it.
#include <QByteArray>
#include <QFile>
#include <QString>

inline QString dataPath(const QString &name)
{
    return QString::fromLocal8Bit(qgetenv("VANTREL_TEST_DATA")) + QLatin1Char('/') + name;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    return file.readAll();
}

inline QByteArray dataFile(const QString &name)
{
    return fileBytes(dataPath(name));
}

// The system's own words for a file that is not there ("No such file or directory" on Linux),
// which the programs pass on.
inline QString missingFileReason(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString() : file.errorString();
}
