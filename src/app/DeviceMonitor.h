#pragma once
// Tells the window when devices come and go, so it can check for the
// instrument again. On Linux a udev monitor watches hidraw nodes; on Windows
// the system's device notifications for the HID interface class arrive at a
// message-only window. Where neither can be had (no libudev or no udev
// daemon, or the virtual instruments of a directory, which neither system
// sees) the matching devices are listed once a second and compared.

#include "usb/HidBackend.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;

namespace tavro {

class HidrawEvents;

class CDeviceMonitor : public QObject {
    Q_OBJECT

public:
    enum class Mode { Udev, DeviceNotification, Polling, None };

    // `busy` is asked before each poll: while it says true the backend is left
    // alone (a run holds the instrument).
    CDeviceMonitor(HidBackend& hid, Mode preferred, std::function<bool()> busy, QObject* parent = nullptr);
    ~CDeviceMonitor() override;

    Mode ActiveMode() const { return m_mode; }
    // One poll: emits DeviceChanged when the matching devices differ from the
    // last poll's.
    void Poll();

    static constexpr int kPollIntervalMs = 1000;

signals:
    void DeviceChanged();

private:
    bool StartUdev();
    bool StartDeviceNotification();
    void StartPolling();
    void OnUdevReadable();
    std::vector<std::string> MatchingDevices();

    HidBackend& m_hid;
    std::function<bool()> m_busy;
    Mode m_mode = Mode::None;
    QTimer m_timer;
    std::vector<std::string> m_lastSeen;
    std::unique_ptr<HidrawEvents> m_udev;
    QSocketNotifier* m_notifier = nullptr;
    struct Notification;
    std::unique_ptr<Notification> m_notification;
};

} // namespace tavro
