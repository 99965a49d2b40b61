// SPDX-License-Identifier: MIT
#pragma once

#include <QVector>
#include <QtGlobal>

#include <string_view>

namespace cli {

struct AddressRange
{
    quint32 first = 0;
    quint32 last = 0; // inclusive
};

// The addresses the data records of `text` write, as ranges in ascending order with adjacent
// records merged. Only for text that firmware::parseIntelHex() accepted: it does not check
// the records again.
QVector<AddressRange> dataRanges(std::string_view text);

} // namespace cli
