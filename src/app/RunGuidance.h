#pragma once
// What the guidance area says while an update runs: the part being written
// and how far the whole update has come.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavro {

// How far a run has come, from 0 to 100: the parts before `part` done, the
// current one by `position` of `range` (its progress bar), each part weighed
// by its data size. A package without data counts its `parts` as equal steps.
int OverallPercent(const std::vector<uint64_t>& partBytes, size_t part, size_t parts, int64_t position,
                   int64_t range);

} // namespace tavro
