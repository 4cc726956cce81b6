#include "usb/ArrivalWatch.h"

#include <algorithm>

#ifdef TAVRO_HAVE_UDEV
#include <poll.h>
#endif

namespace tavro {

ArrivalWatch::ArrivalWatch(Clock& clock, const std::string& udevControl)
    : m_clock(clock), m_events(std::make_unique<HidrawEvents>(udevControl))
{
}

ArrivalWatch::~ArrivalWatch() = default;

bool ArrivalWatch::Wait(uint64_t timeoutMs)
{
#ifdef TAVRO_HAVE_UDEV
    if (m_events->IsOpen()) {
        pollfd watched{m_events->Fd(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<uint64_t>(timeoutMs, 24 * 3600 * 1000)));
        if (ready <= 0)
            return false;  // the time passed, or a signal came
        return m_events->Drain().arrived;
    }
#endif
    m_clock.SleepMs(timeoutMs);
    return false;
}

} // namespace tavro
