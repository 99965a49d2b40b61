// SPDX-License-Identifier: MIT
#pragma once

// What a correct upload puts on the wire, and what the virtual device received.
#include "virtualbootloader.h"

#include <QByteArray>
#include <QVector>

#include <algorithm>

// The 258-byte reports of a correct upload of `image`, the start report last.
inline QVector<QByteArray> expectedReports(const QByteArray &image)
{
    QVector<QByteArray> reports;
    for (int offset = 0; offset < image.size(); offset += 256) {
        QByteArray report(258, char(0xFF));
        report[0] = char(offset / 256);
        report[1] = 0;
        const int n = std::min(256, int(image.size()) - offset);
        std::copy(image.begin() + offset, image.begin() + offset + n, report.begin() + 2);
        reports << report;
    }
    QByteArray start(258, 0);
    start[0] = start[1] = char(0xFF);
    reports << start;
    return reports;
}

// The data stages of the reports the device received (all, or only those it accepted).
inline QVector<QByteArray> receivedData(const VirtualBootloader &vdev, bool acceptedOnly = false)
{
    QVector<QByteArray> data;
    for (const VirtualBootloader::Event &e : vdev.reports())
        if (!acceptedOnly || e.result == 0)
            data << e.data;
    return data;
}
