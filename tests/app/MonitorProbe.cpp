// tavro-monitor-probe: the window's device monitor alone, for the kernel HID
// rig. It asks for the udev monitor, prints "mode udev" (or "mode polling"
// when udev cannot be had), then "changed <ms since boot>" each time the
// monitor says devices came or went, and ends after the given seconds.
//   tavro-monitor-probe [SECONDS]

#include "app/DeviceMonitor.h"
#include "usb/HidapiBackend.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    tavro::HidapiBackend hid;
    tavro::CDeviceMonitor monitor(hid, tavro::CDeviceMonitor::Mode::Udev, [] { return false; });
    std::printf("mode %s\n", monitor.ActiveMode() == tavro::CDeviceMonitor::Mode::Udev ? "udev" : "polling");
    std::fflush(stdout);
    QObject::connect(&monitor, &tavro::CDeviceMonitor::DeviceChanged, [] {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        std::printf("changed %lld\n", static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
        std::fflush(stdout);
    });
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    return app.exec();
}
