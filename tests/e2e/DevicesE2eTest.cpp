// The command line and tavro-sim as real processes: an instrument appears in
// `devices --virtual DIR` while tavro-sim runs, and is gone once it is killed.

#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

namespace tavro::test {
namespace {

TEST(DevicesE2e, ListsARunningSimAndNotAKilledOne)
{
    ScratchDir temp{"tavro-e2e"};
    const std::string dir = (temp.Path() / "devices").string();
    SimProcess sim(dir, {"--serial", "E2E"});
    ASSERT_TRUE(sim.Ready()) << sim.Err();

    const ProcessResult listed = RunProcess(TAVRO_CLI_PATH, {"devices", "--virtual", dir});
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_EQ(listed.out, DevicePath(dir, "E2E0001") + "  1209:7A70  serial E2E0001  port sim-1\n");

    ASSERT_TRUE(sim.Kill());
    ASSERT_TRUE(sim.Wait(10000));
    const ProcessResult gone = RunProcess(TAVRO_CLI_PATH, {"devices", "--virtual", dir});
    EXPECT_EQ(gone.exitCode, 4);
    EXPECT_TRUE(gone.out.empty()) << gone.out;
    EXPECT_NE(gone.err.find("No instrument found"), std::string::npos) << gone.err;
}

} // namespace
} // namespace tavro::test
