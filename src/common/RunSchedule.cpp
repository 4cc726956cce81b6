#include "common/RunSchedule.h"

#include "common/RunUi.h"

#include <algorithm>

namespace tavro {

bool ProgressScale::Apply(uint32_t message, uint32_t wParam, int64_t lParam)
{
    // The programmers' ranges are 16 bits wide, as the window's bar is.
    if (message == WM_UPDATE_PROGRESS && wParam == 0) {
        range = static_cast<uint32_t>(lParam) & 0xFFFF;
        position = 0;
    } else if (message == WM_UPDATE_PROGRESS) {
        position = lParam;
    } else if (message == WM_UPDATE_PROGRESS_RANGE) {
        range = wParam & 0xFFFF;
        position = lParam;
    } else {
        return false;
    }
    return true;
}

double ProgressScale::Share() const
{
    if (range == 0)
        return 0;
    return std::clamp(static_cast<double>(position) / range, 0.0, 1.0);
}

std::optional<double> RunSchedule::ExpectedAt(size_t index, double share) const
{
    if (index >= parts.size())
        return std::nullopt;
    const PartSchedule& part = parts[index];
    // The furthest point reached so far; a share posted again after a step
    // back (a retried sector) does not move the schedule back.
    ScheduleMark reached{0, part.startMs};
    for (const ScheduleMark& mark : part.marks) {
        if (mark.share < share) {
            if (mark.share >= reached.share)
                reached = mark;
            continue;
        }
        if (mark.share <= reached.share)
            return static_cast<double>(mark.atMs);
        const double along = (share - reached.share) / (mark.share - reached.share);
        return static_cast<double>(reached.atMs) + along * (static_cast<double>(mark.atMs) - reached.atMs);
    }
    return static_cast<double>(reached.atMs);
}

} // namespace tavro
