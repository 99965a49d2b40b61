// SPDX-License-Identifier: MIT
#pragma once

// Intel HEX text for test images, written the way toolchains write it (16-byte records,
// CR LF, an end-of-file record).
#include <QByteArray>

// Image bytes that differ from block to block and from one `salt` to the next.
inline QByteArray rampImage(int size, int salt = 0)
{
    QByteArray image(size, 0);
    for (int i = 0; i < size; ++i)
        image[i] = char((i % 251 + i / 256 * 3 + salt) & 0xFF);
    return image;
}

inline QByteArray hexText(const QByteArray &image)
{
    QByteArray text;
    for (int address = 0; address < image.size(); address += 16) {
        const int count = qMin(16, image.size() - address);
        QByteArray record;
        record.append(char(count)).append(char(address >> 8)).append(char(address & 0xFF));
        record.append(char(0)).append(image.mid(address, count));
        int sum = 0;
        for (char c : record)
            sum += quint8(c);
        record.append(char(-sum & 0xFF));
        text += ':' + record.toHex().toUpper() + "\r\n";
    }
    return text + ":00000001FF\r\n";
}
