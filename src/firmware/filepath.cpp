// SPDX-License-Identifier: MIT
#include "firmware/filepath.h"

#include "firmware/nativefile.h"

#include <QFile>

namespace firmware {

namespace {

constexpr char16_t kEscapeBase = 0xDC00; // U+DC80..U+DCFF stand for the bytes 0x80..0xFF

// Length of the well-formed UTF-8 sequence at `p` with `left` bytes to go (RFC 3629, section
// 4: no overlong forms, no surrogates, nothing past U+10FFFF), or 0 when none starts there.
int sequenceLength(const unsigned char *p, int left)
{
    const unsigned char lead = p[0];
    if (lead < 0x80)
        return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (left < length || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < length; ++i)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    return length;
}

// A lone U+DC80..U+DCFF, as pathFromBytes() writes a byte; the low half of a surrogate pair
// (a character past U+FFFF) is no such escape.
bool isEscapedByte(const QString &path, int i)
{
    // Names are UTF-16 on Windows, taken and opened as such: nothing stands for a byte.
    if (!namesAreBytes())
        return false;
    const char16_t c = path.at(i).unicode();
    return c >= kEscapeBase + 0x80 && c <= kEscapeBase + 0xFF &&
           !(i > 0 && path.at(i - 1).isHighSurrogate());
}

} // namespace

QString pathFromBytes(const QByteArray &bytes)
{
    const QString decoded = QFile::decodeName(bytes);
    if (QFile::encodeName(decoded) == bytes)
        return decoded;
    QString path;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (int i = 0; i < bytes.size();) {
        const int length = sequenceLength(p + i, bytes.size() - i);
        if (length == 0) {
            path.append(QChar(char16_t(kEscapeBase + p[i])));
            ++i;
        } else {
            path.append(QString::fromUtf8(bytes.constData() + i, length));
            i += length;
        }
    }
    return path;
}

QByteArray pathBytes(const QString &path)
{
    bool escaped = false;
    for (int i = 0; i < path.size() && !escaped; ++i)
        escaped = isEscapedByte(path, i);
    if (!escaped)
        return QFile::encodeName(path);
    // Made by pathFromBytes() from UTF-8 with bytes it could not read: back to those bytes.
    QByteArray bytes;
    int run = 0; // start of the characters not yet written
    for (int i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isEscapedByte(path, i))
            continue;
        bytes += path.mid(run, i - run).toUtf8();
        if (i < path.size())
            bytes += char(path.at(i).unicode() - kEscapeBase);
        run = i + 1;
    }
    return bytes;
}

QString shownPath(const QString &path)
{
    QString shown;
    for (int i = 0; i < path.size(); ++i) {
        const char16_t c = path.at(i).unicode();
        const bool control = c < 0x20 || c == 0x7F;
        if (!control && !isEscapedByte(path, i)) {
            shown.append(path.at(i));
            continue;
        }
        const unsigned byte = control ? c : c - kEscapeBase;
        shown.append(QStringLiteral("\\x") +
                     QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    }
    return shown;
}

NativePath NativePath::fromBytes(const QByteArray &bytes)
{
    return NativePath(pathFromBytes(bytes));
}

NativePath NativePath::fromPath(const QString &path)
{
    return NativePath(path);
}

} // namespace firmware
