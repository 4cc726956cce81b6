// Where a run stands: bytes and shares from the programmers' own scales, the
// parts weighed by their sizes, and the time left once enough is done.

#include "cli/RunProgress.h"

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

} // namespace
} // namespace tavro
