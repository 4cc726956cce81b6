// ReadData's reassembly of device replies: the device is outside input. The
// input is the expected length (2 bytes) and then a script of 65-byte steps:
// a control byte (Ok, time-out or read error) and the 64-byte report the
// device delivers. The reply buffer has exactly the expected size, so the
// sanitizers see any write past it.

#include "common/Clock.h"
#include "common/Wire.h"
#include "usb/CommonUsb.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using namespace tavro;

struct Script {
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    std::vector<Report> delivered;
};

class ScriptedDevice final : public HidDevice {
public:
    explicit ScriptedDevice(Script& script) : m_script(script) {}
    HidIo Write(const Report&, uint32_t) override { return HidIo::Ok; }
    HidIo Read(Report& report, uint32_t) override
    {
        if (m_script.size - m_script.position < 1 + kReportSize)
            return HidIo::Timeout;
        const uint8_t control = m_script.data[m_script.position];
        std::memcpy(report.data(), m_script.data + m_script.position + 1, kReportSize);
        m_script.position += 1 + kReportSize;
        if (control >= 253)
            return HidIo::Error;
        if (control >= 250)
            return HidIo::Timeout;
        m_script.delivered.push_back(report);
        return HidIo::Ok;
    }

private:
    Script& m_script;
};

class ScriptedBackend final : public HidBackend {
public:
    explicit ScriptedBackend(Script& script) : m_script(script) {}
    std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override { return {{"fuzz", 0, 0, "", "", 0}}; }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo&, OpenFailure*) override
    {
        return std::make_unique<ScriptedDevice>(m_script);
    }

private:
    Script& m_script;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint32_t length = wire::GetU16(data) % 9000;
    Script script{data + 2, size - 2, 0, {}};
    ScriptedBackend backend(script);
    VirtualClock clock;
    CommonUsb usb(backend, clock);
    usb.EnsureOpen();
    if (!usb.IsOpen())
        std::abort();

    std::vector<uint8_t> buffer(length);
    const int result = usb.ReadData(buffer.data(), length);
    if (result != kReadTransferFailed && result != kReadWrongLength && result != kReadComplete)
        std::abort();
    if (result != kReadComplete)
        return 0;
    // A complete reply is exactly the chunks delivered, each at its offset,
    // one after the other from 0 to the expected length.
    uint32_t expectedOffset = 0;
    for (const Report& report : script.delivered) {
        const int32_t offset = wire::GetI32(&report[1]);
        const int32_t total = wire::GetI32(&report[5]);
        if (offset < 0 || static_cast<uint32_t>(offset) != expectedOffset || static_cast<uint32_t>(total) != length)
            std::abort();
        const uint32_t chunk = std::min<uint32_t>(length - expectedOffset, kReportPayload);
        if (chunk != 0 && std::memcmp(buffer.data() + expectedOffset, &report[9], chunk) != 0)
            std::abort();
        expectedOffset += chunk;
    }
    if (expectedOffset != length)
        std::abort();
    return 0;
}
