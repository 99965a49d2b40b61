// SPDX-License-Identifier: MIT
#pragma once

// Rows of the table bench/run.sh prints: every benchmark writes its figures as lines
// "ROW<TAB>measurement<TAB>vantrel<TAB>reference<TAB>ratio<TAB>goal<TAB>met", which run.sh
// gathers from all programs, in order, into one Markdown table.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

inline void tableRow(const std::string &measurement, const std::string &ours,
                     const std::string &reference, const std::string &ratio,
                     const std::string &goal, const std::string &met)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", measurement.c_str(), ours.c_str(),
                reference.c_str(), ratio.c_str(), goal.c_str(), met.c_str());
    std::fflush(stdout);
}

inline std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

inline std::string verdict(bool met)
{
    return met ? "yes" : "**no**";
}

// Median of a sample; for an even count the mean of the two middle values.
inline double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2.0;
}

inline double maximum(const std::vector<double> &values)
{
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

} // namespace bench
