// The arrival watch without a udev daemon: each wait lasts its whole time on
// the clock it was given, so flash --wait still polls at its interval.

#include "usb/ArrivalWatch.h"

#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavro {
namespace {

TEST(ArrivalWatch, WithoutUdevDaemonEachWaitSleepsItsTimeOnTheClock)
{
    VirtualClock clock;
    ArrivalWatch watch(clock, "/nonexistent/udev/control");
    EXPECT_FALSE(watch.Watching());
    for (const uint64_t ms : {500u, 1u, 0u, 250u}) {
        const uint64_t before = clock.NowMs();
        EXPECT_FALSE(watch.Wait(ms));
        EXPECT_EQ(clock.NowMs() - before, ms);
    }
}

// Where the daemon seems to run but sends nothing (a stand-in control file),
// a wait ends by its time-out, with no event, and does not hang.
TEST(ArrivalWatch, QuietUdevEndsTheWaitAtItsTimeOut)
{
    const test::ScratchDir scratch("tavro-arrival");
    const auto control = scratch.WriteFile("control", "");
    SystemClock clock;
    ArrivalWatch watch(clock, control.string());
    const auto start = std::chrono::steady_clock::now();
    // Nothing is plugged in on this machine during the test.
    EXPECT_FALSE(watch.Wait(50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));
}

} // namespace
} // namespace tavro
