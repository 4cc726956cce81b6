/*
 * Turns three sources of device changes into the one signal DeviceChanged. The constructor tries
 * the preferred source and falls back to a polling timer when that cannot start, so m_mode names
 * what really runs; Mode::None starts nothing. Udev events arrive through a socket notifier,
 * Windows broadcasts through a message-only window, and polling compares sorted lists of device
 * paths. Only polling asks m_busy and touches the backend; the other two signal without checking
 * which device changed.
 */
#include "app/DeviceMonitor.h"

#include "usb/CommonUsb.h"
#include "usb/HidrawEvents.h"

#include <QSocketNotifier>

#include <algorithm>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <dbt.h>
#endif

namespace tavro {

#ifdef Q_OS_WIN

namespace {

// The HID device interface class: every HID collection that comes or goes.
constexpr GUID kHidInterfaceClass = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
constexpr const wchar_t* kWindowClass = L"TavroDeviceMonitor";

// Finds its monitor in the window's user data, which is null until StartDeviceNotification stores
// it after creating the window. The monitor is also the context object of the queued call, so Qt
// drops a call still pending when the monitor is destroyed.
LRESULT CALLBACK NotificationWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE && (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        auto* monitor = reinterpret_cast<CDeviceMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // Queued: the window checks for the instrument after the system's
        // broadcast has returned, not inside it.
        if (monitor)
            QMetaObject::invokeMethod(monitor, [monitor] { emit monitor->DeviceChanged(); }, Qt::QueuedConnection);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

// Owns both handles and ends the registration before destroying the window it delivers to. Null
// handles are skipped, so a partly built object cleans up correctly on an early return.
struct CDeviceMonitor::Notification {
    ~Notification()
    {
        if (registration)
            UnregisterDeviceNotification(registration);
        if (window)
            DestroyWindow(window);
    }
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
};

bool CDeviceMonitor::StartDeviceNotification()
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = NotificationWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kWindowClass;
    // The class stays registered for the life of the process, so a second monitor finds it already
    // there and can use it as it is.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return false;
    auto notification = std::make_unique<Notification>();
    // A message-only window: never shown, and Qt's event loop dispatches its messages.
    notification->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (!notification->window)
        return false;
    SetWindowLongPtrW(notification->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kHidInterfaceClass;
    notification->registration =
        RegisterDeviceNotificationW(notification->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (!notification->registration)
        return false;
    m_notification = std::move(notification);
    return true;
}

#else

struct CDeviceMonitor::Notification {};

bool CDeviceMonitor::StartDeviceNotification() { return false; }

#endif

CDeviceMonitor::CDeviceMonitor(HidBackend& hid, Mode preferred, std::function<bool()> busy, QObject* parent)
    : QObject(parent), m_hid(hid), m_busy(std::move(busy))
{
    if (preferred == Mode::Udev && StartUdev())
        m_mode = Mode::Udev;
    else if (preferred == Mode::DeviceNotification && StartDeviceNotification())
        m_mode = Mode::DeviceNotification;
    else if (preferred != Mode::None)
        StartPolling();
}

// Defined here because the unique_ptr members need HidrawEvents and Notification as complete
// types, which the header only declares.
CDeviceMonitor::~CDeviceMonitor() = default;

bool CDeviceMonitor::StartUdev()
{
    // Without libudev or a daemon no events come: the window polls instead.
    auto udev = std::make_unique<HidrawEvents>();
    if (!udev->IsOpen())
        return false;
    // The notifier watches a descriptor belonging to the HidrawEvents object. Moving the
    // unique_ptr afterwards passes on ownership without moving that object.
    m_notifier = new QSocketNotifier(udev->Fd(), QSocketNotifier::Read, this);
    m_udev = std::move(udev);
    connect(m_notifier, &QSocketNotifier::activated, this, &CDeviceMonitor::OnUdevReadable);
    return true;
}

void CDeviceMonitor::OnUdevReadable()
{
    // Gives at most one signal per activation, however many events were drained together.
    if (m_udev->Drain().any)
        emit DeviceChanged();
}

void CDeviceMonitor::StartPolling()
{
    m_mode = Mode::Polling;
    // The first list is taken before the timer starts, so devices already plugged in are not
    // reported as a change by the first poll.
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
    // Sorted so that the same devices enumerated in another order compare equal.
    std::sort(paths.begin(), paths.end());
    return paths;
}

void CDeviceMonitor::Poll()
{
    // An empty function counts as never busy. While busy, m_lastSeen keeps its old list, so a
    // device added meanwhile is reported by the first poll afterwards, while one that left and
    // came back under the same path goes unnoticed.
    if (m_busy && m_busy())
        return;
    std::vector<std::string> seen = MatchingDevices();
    if (seen == m_lastSeen)
        return;
    m_lastSeen = std::move(seen);
    emit DeviceChanged();
}

} // namespace tavro
