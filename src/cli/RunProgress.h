#pragma once
// Where a run stands, for people and for scripts: which part of how many, its
// programmer, its bytes done, the run's overall share and the time left. The
// programmers report each part's progress on a scale of their own; the share
// of that scale times the part's data size gives its bytes, and the parts'
// sizes weigh them in the overall share. The time left comes from the
// schedule a rehearsal of the package kept, scaled by how fast the run keeps
// it so far: the families differ a lot in time per byte, so bytes alone would
// tell it wrong. Without a schedule it is told from the bytes.

#include "common/RunSchedule.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

struct ProgressSnapshot {
    size_t part = 0;   // from 1; 0 before the first part starts
    size_t parts = 0;
    std::string family;
    uint64_t partBytes = 0;
    uint64_t partBytesDone = 0;
    int overallPercent = 0;
    std::optional<uint64_t> leftMs;  // once enough is done to tell
};

// Which progress is worth telling: a JSON event at each new percentage of
// the part, a plain line (a log, a pipe) at each new tenth, not per step.
class ProgressThrottle {
public:
    struct Due {
        bool percent = false;  // the part's percentage changed
        bool tenth = false;    // ... into a new tenth
    };
    // A part starts: its first progress is always told.
    void Reset() { m_lastPercent = -1; }
    Due Next(const ProgressSnapshot& snapshot);

private:
    int m_lastPercent = -1;
};

class RunProgress {
public:
    // `partBytes`: every part's data size, in the run's order.
    explicit RunProgress(std::vector<uint64_t> partBytes);

    // The schedule the run is expected to keep; one that does not fit the
    // run's parts is not used.
    void SetSchedule(RunSchedule schedule);
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes, uint64_t nowMs);
    // A progress message of the current part; false when it is none.
    bool Post(uint32_t message, uint32_t wParam, int64_t lParam);
    // Where the run stands at `nowMs`, taken when a progress message came.
    ProgressSnapshot Snapshot(uint64_t nowMs) const;

    // "part 2/3 A2  150.0 KB  43 %  overall 61 %  0:07 left" (the part's bytes done), after
    // `label` and two blanks when it has one.
    static std::string Line(const std::string& label, const ProgressSnapshot& snapshot);
    // The fields of a JSON progress event (without braces or type).
    static std::string JsonFields(const std::string& serial, const std::string& port, const ProgressSnapshot& snapshot);

private:
    bool ScheduleFits() const;
    std::optional<uint64_t> LeftBySchedule(double share, uint64_t elapsedMs) const;

    RunSchedule m_schedule;
    std::vector<uint64_t> m_partBytes;
    uint64_t m_totalBytes = 0;
    size_t m_index = 0;
    size_t m_count = 0;
    bool m_started = false;
    std::string m_family;
    uint64_t m_bytes = 0;
    uint64_t m_doneBefore = 0;  // bytes of the parts before this one
    ProgressScale m_scale;
    uint64_t m_startMs = 0;
};

} // namespace tavro
