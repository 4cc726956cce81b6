#pragma once
// Where a part stands on the progress scale its programmer posts, and how long
// a run is expected to take: when each part reached each share of its scale,
// as a rehearsal of the same package saw it in virtual time. A real run held
// against that schedule tells its time left part by part, whatever each
// family's time per byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

// A part's progress as the programmers post it (WM_UPDATE_PROGRESS and
// WM_UPDATE_PROGRESS_RANGE).
struct ProgressScale {
    uint32_t range = 0;
    int64_t position = 0;

    // Applies a progress message; false when it is none.
    bool Apply(uint32_t message, uint32_t wParam, int64_t lParam);
    // The share of the scale done, from 0 to 1.
    double Share() const;
};

struct ScheduleMark {
    double share = 0;
    uint64_t atMs = 0;  // from the start of the run's first part
};

struct PartSchedule {
    std::string family;
    uint64_t startMs = 0;             // from the start of the run's first part
    std::vector<ScheduleMark> marks;  // in the order they were posted
};

struct RunSchedule {
    std::vector<PartSchedule> parts;
    uint64_t totalMs = 0;  // from the start of the first part to the run's end

    bool Empty() const { return parts.empty() || totalMs == 0; }
    // When part `index` reaches `share` of its scale, in ms from the start of
    // the first part: the first time the schedule got that far, between two
    // marks by their shares. None for a part the schedule does not have.
    std::optional<double> ExpectedAt(size_t index, double share) const;
};

} // namespace tavro
