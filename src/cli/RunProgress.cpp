/*
 * Computes how far a run has come and words it for the screen and for scripts. PartStarting opens
 * each part, Post moves the position within it, and Snapshot turns both into figures that Line,
 * JsonFields and ProgressThrottle read. Nothing here locks or reads a clock: the caller passes the
 * time in and must keep calls on one object from overlapping.
 */
#include "cli/RunProgress.h"

#include "cli/Output.h"
#include "common/RunUi.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

namespace tavro {

namespace {

// Below this share the time left would be a guess from too little.
constexpr double kShareBeforeEstimate = 0.02;

// Units step by 1024: 1023 gives "1023 B" and 1536 gives "1.5 KB".
std::string Size(uint64_t bytes)
{
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024 * 1024));
    return text;
}

std::string Duration(uint64_t ms)
{
    // Rounds up, so 1 ms still shows 0:01 and only zero shows 0:00; 61001 ms becomes 62 seconds,
    // shown as 1:02.
    const uint64_t seconds = (ms + 999) / 1000;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                      static_cast<unsigned long long>(seconds % 60));
    return text;
}

} // namespace

// The uint64_t start value makes the sum 64 bits wide; a plain 0 would add up in int.
RunProgress::RunProgress(std::vector<uint64_t> partBytes)
    : m_partBytes(std::move(partBytes)), m_totalBytes(std::accumulate(m_partBytes.begin(), m_partBytes.end(), uint64_t{0}))
{
}

void RunProgress::SetSchedule(RunSchedule schedule) { m_schedule = std::move(schedule); }

void RunProgress::PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes,
                               uint64_t nowMs)
{
    // Only the first part sets the start time, so the elapsed time covers the whole run and not
    // just the current part.
    if (!m_started)
        m_startMs = nowMs;
    m_started = true;
    m_index = index;
    m_count = count;
    m_family = family;
    m_bytes = dataBytes;
    m_doneBefore = 0;
    // With sizes 100 and 300, index 1 gives 100 bytes done before. The second bound keeps an index
    // beyond the known sizes from reading past the list.
    for (size_t k = 0; k < index && k < m_partBytes.size(); ++k)
        m_doneBefore += m_partBytes[k];
    // A fresh scale, so the previous part's position does not count towards this one.
    m_scale = {};
}

bool RunProgress::Post(uint32_t message, uint32_t wParam, int64_t lParam)
{
    return m_scale.Apply(message, wParam, lParam);
}

// Compares the part count and the current part's family only, so the result can change from one
// part to the next.
bool RunProgress::ScheduleFits() const
{
    return !m_schedule.Empty() && m_schedule.parts.size() == m_count && m_index < m_count &&
           m_schedule.parts[m_index].family == m_family;
}

// The run has taken `elapsedMs` to get where the schedule got at its time
// `expected`; at that pace the rest of the schedule takes the time left.
std::optional<uint64_t> RunProgress::LeftBySchedule(double share, uint64_t elapsedMs) const
{
    const std::optional<double> expected = m_schedule.ExpectedAt(m_index, share);
    const double total = static_cast<double>(m_schedule.totalMs);
    // Too early a position would give a wild pace, and zero elapsed time would give a pace of 0
    // and claim that nothing is left.
    if (!expected || *expected < kShareBeforeEstimate * total || elapsedMs == 0)
        return std::nullopt;
    // If the schedule expects 25 s of its 100 s here and the run took 50 s, the pace is 2 and the
    // remaining 75 s become 150 s. A position past the schedule's end gives 0, not a negative
    // number cast to unsigned.
    const double pace = static_cast<double>(elapsedMs) / *expected;
    return static_cast<uint64_t>(std::max(0.0, total - *expected) * pace);
}

ProgressSnapshot RunProgress::Snapshot(uint64_t nowMs) const
{
    ProgressSnapshot snapshot;
    if (!m_started)
        return snapshot;
    snapshot.part = m_index + 1;
    snapshot.parts = m_count;
    snapshot.family = m_family;
    snapshot.partBytes = m_bytes;
    const double share = m_scale.Share();
    snapshot.partBytesDone = static_cast<uint64_t>(share * static_cast<double>(m_bytes));
    // Parts without data still count as steps, so an empty package moves too.
    double overall = 0;
    // With sizes 100 and 300 and the second part half done, this is (100 + 150) / 400 = 0.625,
    // shown as 62 percent.
    if (m_totalBytes > 0)
        overall = (static_cast<double>(m_doneBefore) + share * static_cast<double>(m_bytes)) /
                  static_cast<double>(m_totalBytes);
    else if (m_count > 0)
        overall = (static_cast<double>(m_index) + share) / static_cast<double>(m_count);
    // The part's size comes from PartStarting and the total from the constructor; if they
    // disagree, the share still stays within 0 to 1.
    overall = std::clamp(overall, 0.0, 1.0);
    snapshot.overallPercent = static_cast<int>(overall * 100);
    // A time before the start counts as 0, since the unsigned subtraction would wrap to a huge
    // value.
    const uint64_t elapsed = nowMs > m_startMs ? nowMs - m_startMs : 0;
    // A fitting schedule is used alone, even while it cannot tell the time yet. Otherwise the
    // share decides: 10 s for 25 percent leaves 30 s.
    if (ScheduleFits())
        snapshot.leftMs = LeftBySchedule(share, elapsed);
    else if (overall >= kShareBeforeEstimate)
        snapshot.leftMs = static_cast<uint64_t>(static_cast<double>(elapsed) * (1 - overall) / overall);
    return snapshot;
}

std::string RunProgress::Line(const std::string& label, const ProgressSnapshot& s)
{
    std::string line = label.empty() ? std::string() : label + "  ";
    // A part without data shows 0 percent, which also avoids dividing by zero.
    const int partPercent =
        s.partBytes == 0 ? 0 : static_cast<int>(s.partBytesDone * 100 / s.partBytes);
    line += "part " + std::to_string(s.part) + "/" + std::to_string(s.parts) + " " + s.family + "  " +
            Size(s.partBytesDone) + "  " + std::to_string(partPercent) + " %  overall " +
            std::to_string(s.overallPercent) + " %";
    if (s.leftMs)
        line += "  " + Duration(*s.leftMs) + " left";
    return line;
}

std::string RunProgress::JsonFields(const std::string& serial, const std::string& port, const ProgressSnapshot& s)
{
    std::string fields = "\"serial\":" + JsonString(serial) + ",\"port\":" + JsonString(port) + ",\"part\":" + std::to_string(s.part) +
                         ",\"parts\":" + std::to_string(s.parts) + ",\"family\":" + JsonString(s.family) +
                         ",\"bytesDone\":" + std::to_string(s.partBytesDone) +
                         ",\"bytesTotal\":" + std::to_string(s.partBytes) +
                         ",\"overallPercent\":" + std::to_string(s.overallPercent);
    // The key is written even when the time is unknown, as null, so readers find the same fields
    // in every event.
    fields += ",\"leftMs\":" + (s.leftMs ? std::to_string(*s.leftMs) : std::string("null"));
    return fields;
}

ProgressThrottle::Due ProgressThrottle::Next(const ProgressSnapshot& snapshot)
{
    const int percent =
        snapshot.partBytes == 0 ? 0 : static_cast<int>(snapshot.partBytesDone * 100 / snapshot.partBytes);
    Due due;
    due.percent = percent != m_lastPercent;
    // Going from 43 to 47 is a new percentage only, and from 49 to 50 also a new tenth. The first
    // progress after a reset and any step backwards count as a new tenth as well.
    due.tenth = due.percent &&
                (m_lastPercent < 0 || percent / 10 != m_lastPercent / 10 || percent < m_lastPercent);
    m_lastPercent = percent;
    return due;
}

} // namespace tavro
