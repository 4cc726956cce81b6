#include "usb/ArrivalWatch.h"

#include <algorithm>

#ifdef TAVRO_HAVE_UDEV
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#endif

namespace tavro {

struct ArrivalWatch::Udev {
#ifdef TAVRO_HAVE_UDEV
    ~Udev()
    {
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
    }
    struct udev* context = nullptr;
    struct udev_monitor* monitor = nullptr;
#endif
};

bool UdevDaemonRuns([[maybe_unused]] const std::string& udevControl)
{
#ifdef TAVRO_HAVE_UDEV
    return ::access(udevControl.c_str(), F_OK) == 0;
#else
    return false;
#endif
}

ArrivalWatch::ArrivalWatch(Clock& clock, [[maybe_unused]] const std::string& udevControl) : m_clock(clock)
{
#ifdef TAVRO_HAVE_UDEV
    if (!UdevDaemonRuns(udevControl))
        return;
    auto udev = std::make_unique<Udev>();
    udev->context = udev_new();
    if (!udev->context)
        return;
    // Events from the "udev" source come after the rules have run, so the
    // node's permissions are already those that opening it will meet.
    udev->monitor = udev_monitor_new_from_netlink(udev->context, "udev");
    if (!udev->monitor || udev_monitor_filter_add_match_subsystem_devtype(udev->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(udev->monitor) < 0 || udev_monitor_get_fd(udev->monitor) < 0)
        return;
    m_udev = std::move(udev);
#endif
}

ArrivalWatch::~ArrivalWatch() = default;

bool ArrivalWatch::Wait(uint64_t timeoutMs)
{
#ifdef TAVRO_HAVE_UDEV
    if (m_udev) {
        pollfd watched{udev_monitor_get_fd(m_udev->monitor), POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(std::min<uint64_t>(timeoutMs, 24 * 3600 * 1000)));
        if (ready <= 0)
            return false;  // the time passed, or a signal came
        bool arrived = false;
        // Everything queued, so that one burst of events ends one wait only.
        while (struct udev_device* device = udev_monitor_receive_device(m_udev->monitor)) {
            const char* action = udev_device_get_action(device);
            if (action && (std::strcmp(action, "add") == 0 || std::strcmp(action, "change") == 0 ||
                           std::strcmp(action, "bind") == 0))
                arrived = true;
            udev_device_unref(device);
        }
        return arrived;
    }
#endif
    m_clock.SleepMs(timeoutMs);
    return false;
}

} // namespace tavro
