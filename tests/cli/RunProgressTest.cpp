// Where a run stands: bytes and shares from the programmers' own scales, the
// parts weighed by their sizes, and the time left once enough is done.

#include "cli/RunProgress.h"

#include "common/RunSchedule.h"
#include "common/RunUi.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(RunProgress, PartsAreWeighedByTheirSizes)
{
    RunProgress progress({1000, 3000});
    EXPECT_EQ(progress.Snapshot(0).part, 0u);  // nothing started yet

    progress.PartStarting(0, 2, "A1", 1000, 1000);
    EXPECT_TRUE(progress.Post(WM_UPDATE_PROGRESS, 0, 100));
    EXPECT_TRUE(progress.Post(WM_UPDATE_PROGRESS, 1, 50));
    ProgressSnapshot s = progress.Snapshot(3000);
    EXPECT_EQ(s.part, 1u);
    EXPECT_EQ(s.partBytesDone, 500u);
    EXPECT_EQ(s.overallPercent, 12);
    EXPECT_EQ(s.leftMs, 2000u * 7);  // 2 s for an eighth

    progress.PartStarting(1, 2, "C1", 3000, 5000);
    EXPECT_TRUE(progress.Post(WM_UPDATE_PROGRESS_RANGE, 200, 100));  // the other form: range and position
    s = progress.Snapshot(11000);
    EXPECT_EQ(s.part, 2u);
    EXPECT_EQ(s.family, "C1");
    EXPECT_EQ(s.partBytesDone, 1500u);
    EXPECT_EQ(s.overallPercent, 62);
    EXPECT_EQ(s.leftMs, 6000u);  // 10 s for five eighths
    EXPECT_EQ(RunProgress::Line("SIM0001", s), "SIM0001  part 2/2 C1  1.5 KB  50 %  overall 62 %  0:06 left");
    EXPECT_EQ(RunProgress::JsonFields("SIM0001", "1-2.3", s),
              "\"serial\":\"SIM0001\",\"port\":\"1-2.3\",\"part\":2,\"parts\":2,\"family\":\"C1\",\"bytesDone\":1500,"
              "\"bytesTotal\":3000,\"overallPercent\":62,\"leftMs\":6000");

    EXPECT_FALSE(progress.Post(0x0400, 1, 1));  // not a progress message
}

TEST(RunProgress, EdgesOfTheScale)
{
    RunProgress progress({0, 0});
    progress.PartStarting(1, 2, "A2", 0, 0);
    progress.Post(WM_UPDATE_PROGRESS, 1, 7);  // no range yet: nothing done
    ProgressSnapshot s = progress.Snapshot(0);
    EXPECT_EQ(s.overallPercent, 50);  // parts without data count as steps
    EXPECT_EQ(RunProgress::Line("", s), "part 2/2 A2  0 B  0 %  overall 50 %  0:00 left");

    RunProgress big({uint64_t{3} << 30});
    big.PartStarting(0, 1, "C1", uint64_t{3} << 30, 0);
    big.Post(WM_UPDATE_PROGRESS, 0, 0x1FFFF);  // the range is 16 bits wide
    big.Post(WM_UPDATE_PROGRESS, 1, 0x20000);  // beyond it: the whole part
    s = big.Snapshot(3600000);
    EXPECT_EQ(s.overallPercent, 100);
    EXPECT_EQ(s.leftMs, 0u);
    EXPECT_FALSE(RunProgress(std::vector<uint64_t>{10}).Snapshot(0).leftMs);

    // Too little done to tell the time left; hours when there are hours.
    RunProgress slow({100000});
    slow.PartStarting(0, 1, "A1", 100000, 0);
    slow.Post(WM_UPDATE_PROGRESS, 0, 1000);
    slow.Post(WM_UPDATE_PROGRESS, 1, 10);
    EXPECT_FALSE(slow.Snapshot(60000).leftMs);
    slow.Post(WM_UPDATE_PROGRESS, 1, 100);
    EXPECT_EQ(RunProgress::Line("", slow.Snapshot(3600000)), "part 1/1 A1  9.8 KB  10 %  overall 10 %  9:00:00 left");
}

// A schedule of an A1, an A2 and a C1 part whose times per byte differ as
// the families' do: the A1 block writer's 40 KB take as long as the A2's
// 150 KB, sector erases stand still between the A2's writes, and the C1 part's
// first erase comes before any of its progress.
RunSchedule ThreeFamilies()
{
    RunSchedule schedule;
    PartSchedule a1{"A1", 0, {}};
    for (int packet = 1; packet <= 10; ++packet)
        a1.marks.push_back({packet / 10.0, 100 + 500u * packet});  // 5.1 s
    PartSchedule a2{"A2", 5200, {{0, 5250}}};
    for (int sector = 0; sector < 3; ++sector) {
        const uint64_t start = 5250 + 1900u * sector;
        a2.marks.push_back({(3 * sector + 1) / 9.0, start + 750});   // erased
        a2.marks.push_back({(3 * sector + 2) / 9.0, start + 1900});  // written
        a2.marks.push_back({(3 * sector + 3) / 9.0, start + 1900});
    }
    a2.marks.push_back({1.0, 11100});  // verified
    PartSchedule c1{"C1", 11200, {{0, 11250}, {0.25, 13000}, {0.5, 14500}, {0.75, 16000}, {1.0, 17000}}};
    schedule.parts = {a1, a2, c1};
    schedule.totalMs = 17200;
    return schedule;
}

// The run keeps the schedule at a pace of its own; the time left is what is
// left of the schedule at that pace, part by part, where the bytes would tell
// the A1 part's slowness for the whole run.
TEST(RunProgress, TimeLeftFollowsTheScheduleAtTheRunsPace)
{
    struct Case {
        const char* what;
        double pace;  // the run's time over the schedule's
        size_t part;
        uint32_t message, wParam;
        int64_t lParam;
        uint64_t scheduleMs;  // where the schedule was at that point
    };
    const Case cases[] = {
        {"A1 half written, as scheduled", 1.0, 0, WM_UPDATE_PROGRESS_RANGE, 10, 5, 2600},
        {"A1 half written, twice as slow", 2.0, 0, WM_UPDATE_PROGRESS_RANGE, 10, 5, 2600},
        {"A1 done, faster", 0.8, 0, WM_UPDATE_PROGRESS_RANGE, 10, 10, 5100},
        {"A2 first sector erased", 1.0, 1, WM_UPDATE_PROGRESS, 1, 1, 6000},
        {"A2 second sector written, slower", 1.5, 1, WM_UPDATE_PROGRESS, 1, 5, 9050},
        {"C1 half written", 1.0, 2, WM_UPDATE_PROGRESS, 1, 8, 14500},
        {"C1 between marks", 1.2, 2, WM_UPDATE_PROGRESS, 1, 10, 15250},
    };
    const uint64_t partStart[] = {0, 5200, 11200};
    const char* families[] = {"A1", "A2", "C1"};
    const uint64_t bytes[] = {40000, 150000, 200000};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t runStart = 1000;  // the wall clock's own origin
        const auto at = [&](uint64_t scheduleMs) {
            return runStart + static_cast<uint64_t>(static_cast<double>(scheduleMs) * c.pace);
        };
        // The run began with its first part.
        RunProgress run({bytes[0], bytes[1], bytes[2]});
        run.SetSchedule(ThreeFamilies());
        run.PartStarting(0, 3, "A1", bytes[0], runStart);
        run.PartStarting(c.part, 3, families[c.part], bytes[c.part], at(partStart[c.part]));
        if (c.message == WM_UPDATE_PROGRESS)
            run.Post(WM_UPDATE_PROGRESS, 0, c.part == 1 ? 9 : 16);  // A2: 3 steps a sector
        run.Post(c.message, c.wParam, c.lParam);
        const ProgressSnapshot s = run.Snapshot(at(c.scheduleMs));
        ASSERT_TRUE(s.leftMs);
        const double truth = (17200.0 - static_cast<double>(c.scheduleMs)) * c.pace;
        EXPECT_NEAR(static_cast<double>(*s.leftMs), truth, 2.0);
    }
}

TEST(RunProgress, ScheduleMarksAreInterpolatedByShare)
{
    const RunSchedule schedule = ThreeFamilies();
    EXPECT_EQ(schedule.ExpectedAt(1, 0.0), 5250.0);           // the first mark at that share
    EXPECT_EQ(schedule.ExpectedAt(1, 1 / 9.0), 6000.0);
    EXPECT_NEAR(*schedule.ExpectedAt(1, 1.5 / 9.0), 6575.0, 1e-6);  // halfway through the first sector's writes
    EXPECT_EQ(schedule.ExpectedAt(2, 0.125), 12125.0);
    EXPECT_EQ(schedule.ExpectedAt(2, 1.0), 17000.0);
    EXPECT_FALSE(schedule.ExpectedAt(3, 0.5));

    // A sector tried again posts a share it had passed: the schedule does not go back.
    RunSchedule retried;
    retried.parts.push_back({"A2", 0, {{0.2, 100}, {0.4, 200}, {0.2, 300}, {0.4, 400}, {0.6, 500}}});
    retried.totalMs = 600;
    EXPECT_EQ(retried.ExpectedAt(0, 0.5), 450.0);
}

// A schedule that does not fit the run (another package's, or none because
// the rehearsal failed) leaves the time left to the bytes; before the
// schedule's first 2 % nothing is told.
TEST(RunProgress, TimeLeftWithoutAFittingSchedule)
{
    RunProgress misfit({1000, 3000});
    misfit.SetSchedule(ThreeFamilies());
    misfit.PartStarting(0, 2, "A1", 1000, 0);
    misfit.Post(WM_UPDATE_PROGRESS_RANGE, 100, 50);
    EXPECT_EQ(misfit.Snapshot(2000).leftMs, 2000u * 7);

    RunProgress early({40000, 150000, 200000});
    early.SetSchedule(ThreeFamilies());
    early.PartStarting(0, 3, "A1", 40000, 0);
    early.Post(WM_UPDATE_PROGRESS_RANGE, 10, 0);
    EXPECT_FALSE(early.Snapshot(50).leftMs);
    early.Post(WM_UPDATE_PROGRESS_RANGE, 10, 1);
    EXPECT_EQ(early.Snapshot(600).leftMs, 16600u);
}

} // namespace
} // namespace tavro
