#pragma once
// The HID backend over hidapi: hidraw on Linux, hidapi's own backends on
// Windows and macOS.
//
// One instrument, one entry. A USB device can expose several HID interfaces,
// and hidapi lists one entry per top-level collection, so one physical device
// may show up several times, even under a single path. Enumerate folds all
// entries of one physical device into one: the interface with a vendor-defined
// usage page (where the update protocol lives), else the lowest interface
// number. Two entries count as two instruments only when they belong to two
// physical devices, so CommonUsb's refusal of several instruments is about
// instruments, not interfaces.

#include "common/Clock.h"
#include "usb/HidBackend.h"

#include <functional>
#include <string>
#include <vector>

namespace tavro {

// One entry as hidapi lists it, with what the folding needs to know.
struct HidInterfaceEntry {
    HidDeviceInfo info;
    uint16_t usagePage = 0;
    // Same value for every interface of one physical device; the path itself
    // where the platform does not tell.
    std::string physicalDevice;
};

// Folds the interfaces of each physical device into one entry, keeping the
// order in which the devices were first listed.
std::vector<HidDeviceInfo> FoldInterfaces(const std::vector<HidInterfaceEntry>& entries);

// The USB port of a device from its path in sysfs: the name of the nearest
// USB device above it ("1-2.3" for bus 1, root hub port 2, hub port 3), or
// empty when no USB device is above it (uhid, Bluetooth).
std::string UsbPortOfSysfsPath(const std::string& sysfsPath);

// One read as hid_read_timeout does it: bytes read, 0 when none came, -1 on error.
using HidReadOnce = std::function<int(uint8_t* data, size_t size, int timeoutMs)>;

// Reads one report, waiting at most timeoutMs on the clock. hidapi's libusb
// backend returns 0 for a time-out and also for the zero-length transfer that
// follows each full 64-byte report on some devices, so a 0 that comes before
// the deadline means "nothing yet": it reads again with the time left.
HidIo ReadReportBefore(Clock& clock, uint32_t timeoutMs, const HidReadOnce& readOnce, Report& report);

class HidapiBackend final : public HidBackend {
public:
    HidapiBackend();
    ~HidapiBackend() override;
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override;
};

} // namespace tavro
