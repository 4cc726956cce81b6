// The arrival watch: without a udev daemon each wait lasts its whole time on
// the clock it was given, so flash --wait still polls at its interval; with
// events, a node that comes ends the wait and one that goes does not.

#include "usb/ArrivalWatch.h"

#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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

TEST(HidrawChange, EachUdevActionReadsAsWhatItSays)
{
    const std::pair<const char*, HidrawChange> cases[] = {
        {"add", HidrawChange::Arrived},    {"bind", HidrawChange::Arrived}, {"change", HidrawChange::Arrived},
        {"remove", HidrawChange::Left},    {"unbind", HidrawChange::Left},  {"move", HidrawChange::Other},
        {"offline", HidrawChange::Other},  {"", HidrawChange::Other},       {nullptr, HidrawChange::Other},
    };
    for (const auto& [action, change] : cases) {
        SCOPED_TRACE(action ? action : "(none)");
        EXPECT_EQ(ChangeOfAction(action), change);
    }
}

#ifndef _WIN32

// udev's actions as lines through a pipe, read back as the monitor reads its events.
class PipeEvents final : public DeviceEventSource {
public:
    PipeEvents()
    {
        EXPECT_EQ(::pipe(m_fds), 0);
        ::fcntl(m_fds[0], F_SETFL, O_NONBLOCK);
    }
    ~PipeEvents() override
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    void Send(const std::string& action)
    {
        const std::string line = action + "\n";
        EXPECT_EQ(::write(m_fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    bool IsOpen() const override { return true; }
    int Fd() const override { return m_fds[0]; }
    Drained Drain() override
    {
        Drained drained;
        char buffer[256];
        std::string text;
        for (ssize_t got; (got = ::read(m_fds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(got));
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            drained.any = true;
            drained.arrived = drained.arrived ||
                              ChangeOfAction(text.substr(start, end - start).c_str()) == HidrawChange::Arrived;
        }
        return drained;
    }

private:
    int m_fds[2] = {-1, -1};
};

TEST(ArrivalWatch, ANodeThatComesEndsTheWaitOneThatGoesDoesNot)
{
    SystemClock clock;
    auto owned = std::make_unique<PipeEvents>();
    PipeEvents& events = *owned;
    ArrivalWatch watch(clock, std::move(owned));
    ASSERT_TRUE(watch.Watching());

    // Another device unplugged: the wait goes on to its end.
    events.Send("remove");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(watch.Wait(100));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));

    // A node added, alone or after one that went: the wait ends with it.
    const std::vector<std::vector<std::string>> bursts = {{"add"}, {"remove", "add"}, {"bind"}};
    for (const std::vector<std::string>& burst : bursts) {
        for (const std::string& action : burst)
            events.Send(action);
        EXPECT_TRUE(watch.Wait(20000)) << burst.back();
    }
}

#endif

} // namespace
} // namespace tavro
