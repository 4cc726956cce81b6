#include "app/DeviceMonitor.h"

#include "usb/ArrivalWatch.h"
#include "usb/CommonUsb.h"

#include <QSocketNotifier>

#include <algorithm>

#ifdef TAVRO_HAVE_UDEV
#include <libudev.h>
#endif

namespace tavro {

struct CDeviceMonitor::Udev {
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

CDeviceMonitor::CDeviceMonitor(HidBackend& hid, Mode preferred, std::function<bool()> busy, QObject* parent)
    : QObject(parent), m_hid(hid), m_busy(std::move(busy))
{
    if (preferred == Mode::Udev && StartUdev())
        m_mode = Mode::Udev;
    else if (preferred != Mode::None)
        StartPolling();
}

CDeviceMonitor::~CDeviceMonitor() = default;

bool CDeviceMonitor::StartUdev()
{
#ifdef TAVRO_HAVE_UDEV
    // Without a daemon no events come: the window polls instead.
    if (!UdevDaemonRuns())
        return false;
    auto udev = std::make_unique<Udev>();
    udev->context = udev_new();
    if (!udev->context)
        return false;
    // Events from the "udev" source come after the rules have run, so the
    // node's permissions are already those the check will meet.
    udev->monitor = udev_monitor_new_from_netlink(udev->context, "udev");
    if (!udev->monitor || udev_monitor_filter_add_match_subsystem_devtype(udev->monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(udev->monitor) < 0)
        return false;
    const int fd = udev_monitor_get_fd(udev->monitor);
    if (fd < 0)
        return false;
    m_udev = std::move(udev);
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CDeviceMonitor::OnUdevReadable);
    return true;
#else
    return false;
#endif
}

void CDeviceMonitor::OnUdevReadable()
{
#ifdef TAVRO_HAVE_UDEV
    if (struct udev_device* device = udev_monitor_receive_device(m_udev->monitor)) {
        udev_device_unref(device);
        emit DeviceChanged();
    }
#endif
}

void CDeviceMonitor::StartPolling()
{
    m_mode = Mode::Polling;
    m_lastSeen = MatchingDevices();
    connect(&m_timer, &QTimer::timeout, this, &CDeviceMonitor::Poll);
    m_timer.start(kPollIntervalMs);
}

std::vector<std::string> CDeviceMonitor::MatchingDevices()
{
    std::vector<std::string> paths;
    for (const HidDeviceInfo& device :
         m_hid.Enumerate(static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId)))
        paths.push_back(device.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

void CDeviceMonitor::Poll()
{
    if (m_busy && m_busy())
        return;
    std::vector<std::string> seen = MatchingDevices();
    if (seen == m_lastSeen)
        return;
    m_lastSeen = std::move(seen);
    emit DeviceChanged();
}

} // namespace tavro
