/*
 * Reads and sleeps on the steady clock, so a change to the system's time of day does not disturb
 * the waits.
 */
#include "common/Clock.h"

#include <chrono>
#include <thread>

namespace tavro {

uint64_t SystemClock::NowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::SleepMs(uint64_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SystemClock::SleepUntilMs(uint64_t t)
{
    // t counts from the same epoch as NowMs, and a t already past returns at once.
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::milliseconds(t)));
}

} // namespace tavro
