#pragma once
// Wraps a HID backend and writes every report sent and received, timestamped,
// in hex: what support asks for when an update fails in the field.

#include "common/Clock.h"
#include "usb/HidBackend.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace tavro {

class TracingBackend final : public HidBackend {
public:
    // `out` stays owned by the caller and must outlive the backend.
    TracingBackend(HidBackend& inner, Clock& clock, std::FILE* out);

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override;

    void Line(const char* what, const std::string& detail);
    void Report(const char* direction, const tavro::Report& report);

private:
    HidBackend& m_inner;
    Clock& m_clock;
    std::FILE* m_out;
    uint64_t m_start;
    std::mutex m_mutex;
};

} // namespace tavro
