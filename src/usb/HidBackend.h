#pragma once
// The HID backend port: what the engine needs of a HID stack, nothing more.
// Implementations: hidapi (real USB), a socket client (tavro-sim processes)
// and the in-process emulator (unit tests).

#include "common/WireReport.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavro {

using Report = std::array<uint8_t, kReportSize>;

struct HidDeviceInfo {
    std::string path;          // opaque to the engine; handed back to Open
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;  // empty when the device has none
    std::string product;
    int interfaceNumber = -1;  // -1 when unknown
    // Where it is plugged in, the same for every plug into the same socket:
    // on Linux the bus and the chain of hub ports as sysfs names the USB
    // device ("1-2.3"), on Windows the device's location path; for a virtual
    // instrument the name tavro-sim gives it. Empty when unknown.
    std::string port{};
};

// A time-out is not an error: the device may still answer later.
enum class HidIo { Ok, Timeout, Error };

class HidDevice {
public:
    virtual ~HidDevice() = default;
    // Writes one 64-byte report (the backend adds the report id 0 where it needs one).
    virtual HidIo Write(const Report& report, uint32_t timeoutMs) = 0;
    // Reads one 64-byte report, waiting at most timeoutMs.
    virtual HidIo Read(Report& report, uint32_t timeoutMs) = 0;
};

struct OpenFailure {
    bool permissionDenied = false;  // found, but the user may not open it
    std::string text;
    bool busy = false;              // found, but another program holds it (where the backend can tell)
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Every present HID interface with these ids.
    virtual std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) = 0;
    // Opens one interface; null with the reason on failure.
    virtual std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) = 0;
};

} // namespace tavro
