/*
 * Decorates another HID backend: calls go to the inner backend first, and the outcome is then
 * written to a text stream. Devices opened through it are wrapped too, and they log through the
 * backend that opened them. Both kinds of log line share one mutex and one start time, and each is
 * flushed as it is written.
 */
#include "usb/TracingBackend.h"

#include <cinttypes>

namespace tavro {

namespace {

class TracingDevice final : public HidDevice {
public:
    TracingDevice(std::unique_ptr<HidDevice> inner, TracingBackend& trace)
        : m_inner(std::move(inner)), m_trace(trace)
    {
    }
    // Runs before m_inner is destroyed, so the line appears before the inner device is released.
    ~TracingDevice() override { m_trace.Line("close", ""); }

    HidIo Write(const tavro::Report& report, uint32_t timeoutMs) override
    {
        // Forwarded before logging, so the timestamp marks when the call ended, including any time
        // spent waiting.
        const HidIo io = m_inner->Write(report, timeoutMs);
        m_trace.Report(io == HidIo::Ok ? "out" : io == HidIo::Timeout ? "out (timed out)" : "out (failed)", report);
        return io;
    }
    HidIo Read(tavro::Report& report, uint32_t timeoutMs) override
    {
        const HidIo io = m_inner->Read(report, timeoutMs);
        if (io == HidIo::Ok)
            m_trace.Report("in", report);
        else
            m_trace.Line(io == HidIo::Timeout ? "in timed out" : "in failed", "");
        return io;
    }

private:
    std::unique_ptr<HidDevice> m_inner;
    TracingBackend& m_trace;
};

} // namespace

TracingBackend::TracingBackend(HidBackend& inner, Clock& clock, std::FILE* out)
    : m_inner(inner), m_clock(clock), m_out(out), m_start(clock.NowMs())
{
}

std::vector<HidDeviceInfo> TracingBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    auto devices = m_inner.Enumerate(vendorId, productId);
    Line("enumerate", std::to_string(devices.size()) + " found");
    return devices;
}

std::unique_ptr<HidDevice> TracingBackend::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    auto opened = m_inner.Open(device, failure);
    Line(opened ? "open" : "open failed", device.path);
    if (!opened)
        return nullptr;
    // The device keeps a reference to this backend, which must therefore outlive it.
    return std::make_unique<TracingDevice>(std::move(opened), *this);
}

void TracingBackend::Line(const char* what, const std::string& detail)
{
    // The clock is read under the lock too, so lines from several threads stay whole and in time
    // order.
    std::lock_guard lock(m_mutex);
    std::fprintf(m_out, "%10" PRIu64 " ms  %s%s%s\n", m_clock.NowMs() - m_start, what, detail.empty() ? "" : " ",
                 detail.c_str());
    std::fflush(m_out);
}

void TracingBackend::Report(const char* direction, const tavro::Report& report)
{
    std::lock_guard lock(m_mutex);
    std::fprintf(m_out, "%10" PRIu64 " ms  %-4s", m_clock.NowMs() - m_start, direction);
    for (uint8_t byte : report)
        std::fprintf(m_out, " %02x", byte);
    std::fputc('\n', m_out);
    std::fflush(m_out);
}

} // namespace tavro
