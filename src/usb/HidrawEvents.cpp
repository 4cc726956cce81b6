/*
 * Listens to udev for hidraw nodes and turns queued events into a descriptor to wait on and a
 * short summary. The constructor keeps a monitor that is fully set up or leaves the source closed,
 * and Fd and Drain answer from that one pointer. Built without libudev, the source stays closed:
 * Fd gives -1 and Drain reports nothing.
 */
#include "usb/HidrawEvents.h"

#include <cstring>

#ifdef TAVRO_HAVE_UDEV
#include <libudev.h>
#include <unistd.h>
#endif

namespace tavro {

HidrawChange ChangeOfAction(const char* action)
{
    if (!action)
        return HidrawChange::Other;
    for (const char* arrival : {"add", "bind", "change"})
        if (std::strcmp(action, arrival) == 0)
            return HidrawChange::Arrived;
    for (const char* departure : {"remove", "unbind"})
        if (std::strcmp(action, departure) == 0)
            return HidrawChange::Left;
    return HidrawChange::Other;
}

struct HidrawEvents::Udev {
#ifdef TAVRO_HAVE_UDEV
    // Either pointer may still be null when set-up stopped halfway. The monitor goes first, as it
    // was made from the context.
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

HidrawEvents::HidrawEvents([[maybe_unused]] const std::string& udevControl)
{
#ifdef TAVRO_HAVE_UDEV
    if (!UdevDaemonRuns(udevControl))
        return;
    auto udev = std::make_unique<Udev>();
    udev->context = udev_new();
    if (!udev->context)
        return;
    udev->monitor = udev_monitor_new_from_netlink(udev->context, "udev");
    if (!udev->monitor || udev_monitor_filter_add_match_subsystem_devtype(udev->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(udev->monitor) < 0 || udev_monitor_get_fd(udev->monitor) < 0)
        return;
    // Kept only now that each step worked; an earlier return drops the local owner, whose
    // destructor releases what was made.
    m_udev = std::move(udev);
#endif
}

HidrawEvents::~HidrawEvents() = default;

int HidrawEvents::Fd() const
{
#ifdef TAVRO_HAVE_UDEV
    if (m_udev)
        return udev_monitor_get_fd(m_udev->monitor);
#endif
    return -1;
}

DeviceEventSource::Drained HidrawEvents::Drain()
{
    Drained drained;
#ifdef TAVRO_HAVE_UDEV
    if (!m_udev)
        return drained;
    // Runs until udev hands back null. Each device is a reference owned here, released once its
    // action was read.
    while (struct udev_device* device = udev_monitor_receive_device(m_udev->monitor)) {
        drained.any = true;
        if (ChangeOfAction(udev_device_get_action(device)) == HidrawChange::Arrived)
            drained.arrived = true;
        udev_device_unref(device);
    }
#endif
    return drained;
}

} // namespace tavro
