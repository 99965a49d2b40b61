// SPDX-License-Identifier: MIT
#pragma once

// File names as the system has them. On Linux a name is bytes, not always valid UTF-8, and Qt
// decodes a byte it cannot read to U+FFFD, so such a name no longer opens. Here every byte is
// kept: a name that decodes and encodes back unchanged is the QString Qt would make, and in any
// other each undecodable byte 0xNN becomes the lone surrogate U+DCNN, which pathBytes() alone
// turns back into that byte. On Windows names are UTF-16, which a QString holds as it is: the
// escapes are Unix's only, and nothing there stands for a byte.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace firmware {

// A name as the system gave it (argv, a directory entry), every byte kept.
QString pathFromBytes(const QByteArray &bytes);
// The bytes to open `path` by: the inverse of pathFromBytes().
QByteArray pathBytes(const QString &path);
// `path` for people: an undecodable byte, and a control character, as \xNN.
QString shownPath(const QString &path);
// main()'s arguments, file names among them, with every byte kept (on Unix; elsewhere the
// system hands them over as Unicode and QCoreApplication::arguments() has them whole). Call it
// after the application object has taken its own options out of argv.
QStringList arguments(int argc, char **argv);

// A file name as the system has it, from the command line (or a dialog) to open, stat and
// watch: on Unix its bytes, on Windows its UTF-16, whatever either holds. nativefile.h opens
// and stats it; Qt's own file classes would lose a byte of a name that is not UTF-8.
class NativePath
{
public:
    NativePath() = default;
    // A name as a Unix system gives it (argv, a directory entry), every byte kept.
    static NativePath fromBytes(const QByteArray &bytes);
    // From a name made by pathFromBytes() or arguments(), or any other QString.
    static NativePath fromPath(const QString &path);

    // The name as pathFromBytes() has it: lossless, and the QString Qt would make whenever the
    // name is valid UTF-8.
    const QString &text() const { return name; }
    // The bytes to open it by on Unix.
    QByteArray bytes() const { return pathBytes(name); }
    // For people: see shownPath().
    QString shown() const { return shownPath(name); }
    bool isEmpty() const { return name.isEmpty(); }
    bool operator==(const NativePath &other) const { return name == other.name; }
    bool operator!=(const NativePath &other) const { return name != other.name; }

private:
    explicit NativePath(const QString &name) : name(name) {}
    QString name;
};

} // namespace firmware
