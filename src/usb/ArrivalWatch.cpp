/*
 * Waits for a device by polling the event source's descriptor, or by sleeping on the clock on
 * Windows or when that source isn't open.
 */
#include "usb/ArrivalWatch.h"

#include <algorithm>

#ifndef _WIN32
#include <poll.h>
#endif

namespace tavro {

ArrivalWatch::ArrivalWatch(Clock& clock, const std::string& udevControl)
    : m_clock(clock), m_events(std::make_unique<HidrawEvents>(udevControl))
{
}

ArrivalWatch::ArrivalWatch(Clock& clock, std::unique_ptr<DeviceEventSource> events)
    : m_clock(clock), m_events(std::move(events))
{
}

ArrivalWatch::~ArrivalWatch() = default;

bool ArrivalWatch::Wait(uint64_t timeoutMs)
{
#ifndef _WIN32
    if (m_events->IsOpen()) {
        const uint64_t deadline = m_clock.NowMs() + timeoutMs;
        for (uint64_t left = timeoutMs;;) {
            pollfd watched{m_events->Fd(), POLLIN, 0};
            // Capped at a day, 86,400,000 ms, which fits the int that poll takes.
            const int ready = ::poll(&watched, 1, static_cast<int>(std::min<uint64_t>(left, 24 * 3600 * 1000)));
            if (ready <= 0)
                return false;  // the time passed, or a signal came
            if (m_events->Drain().arrived)
                return true;
            // An event that was no arrival wakes poll too, so only the rest is waited for: 300 ms
            // into 1000, 700 remain.
            const uint64_t now = m_clock.NowMs();
            if (now >= deadline)
                return false;
            left = deadline - now;
        }
    }
#endif
    m_clock.SleepMs(timeoutMs);
    return false;
}

} // namespace tavro
