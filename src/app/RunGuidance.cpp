/*
 * Turns part sizes and the current part's progress into one percentage, by bytes when there are
 * any and by part count otherwise.
 */
#include "app/RunGuidance.h"

#include <algorithm>

namespace tavro {

int OverallPercent(const std::vector<uint64_t>& partBytes, size_t part, size_t parts, int64_t position,
                   int64_t range)
{
    const double share = range > 0 ? std::clamp(static_cast<double>(position) / static_cast<double>(range), 0.0, 1.0)
                                   : 0.0;
    uint64_t total = 0;
    uint64_t before = 0;
    for (size_t k = 0; k < partBytes.size(); ++k) {
        total += partBytes[k];
        if (k < part)
            before += partBytes[k];
    }
    double overall = 0;
    if (total > 0 && part < partBytes.size())
        overall = (static_cast<double>(before) + share * static_cast<double>(partBytes[part])) /
                  static_cast<double>(total);
    else if (parts > 0)
        overall = (static_cast<double>(part) + share) / static_cast<double>(parts);
    // The cast cuts off, it does not round: with parts of 100 and 300 bytes, part 1 at 50 of 100
    // gives (100 + 0.5 * 300) / 400 = 0.625, so 62.
    return static_cast<int>(std::clamp(overall, 0.0, 1.0) * 100);
}

} // namespace tavro
