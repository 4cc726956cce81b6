/*
 * Hands out HID devices that reach virtual instruments by direct calls instead of through USB.
 * Enumerate lists the instruments still present under a path made from their index, and Open turns
 * such a path back into a device. The backend's mutex guards the instruments' state; a device
 * sleeps on the clock without holding it, so a waiting reader does not hold up a writer or an
 * unplug. Devices keep a reference to the backend, which must outlive them.
 */
#include "sim/InProcessBackend.h"

#include <algorithm>

namespace tavro::sim {

namespace {
std::string PathOf(size_t index) { return "sim:" + std::to_string(index); }
} // namespace

class InProcessDevice final : public HidDevice {
public:
    InProcessDevice(InProcessBackend& backend, std::shared_ptr<Instrument> instrument)
        : m_backend(backend), m_instrument(std::move(instrument))
    {
        ++m_backend.m_openDevices;
    }
    ~InProcessDevice() override { --m_backend.m_openDevices; }

    HidIo Write(const Report& report, uint32_t /*timeoutMs*/) override
    {
        Clock& clock = m_backend.m_clock;
        uint64_t arrival = clock.NowMs();
        if (const uint64_t latency = m_instrument->Options().reportLatencyMs) {
            // Reports leave on the link's own schedule, one per latency period,
            // like USB frames: a late wake-up does not delay the next report.
            arrival = std::max(arrival, m_linkFreeMs) + latency;
            clock.SleepUntilMs(arrival);
            m_linkFreeMs = arrival;
        }
        // Locked after the sleep, not before it. The instrument gets the arrival time, so its
        // reply delays count from there.
        std::lock_guard lock(m_backend.m_mutex);
        return m_instrument->HostReport(report, arrival) ? HidIo::Ok : HidIo::Error;
    }

    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
        Clock& clock = m_backend.m_clock;
        std::optional<uint64_t> ready;
        {
            std::lock_guard lock(m_backend.m_mutex);
            if (m_instrument->Vanished())
                return HidIo::Error;
            ready = m_instrument->NextReportTime();
        }
        const uint64_t now = clock.NowMs();
        // A report due exactly at the deadline still counts as in time. With now 1000, timeout 500
        // and a report due at 1700, this call ends with Timeout at 1500; the next one finds 1700
        // within 2000 and waits the remaining 200.
        if (!ready || *ready > now + timeoutMs) {
            clock.SleepMs(timeoutMs);
            return HidIo::Timeout;
        }
        if (*ready > now)
            clock.SleepUntilMs(*ready);
        std::lock_guard lock(m_backend.m_mutex);
        if (m_instrument->Vanished())
            return HidIo::Error;
        // Another reader of the same instrument may have taken it meanwhile.
        if (!m_instrument->NextReportTime())
            return HidIo::Timeout;
        report = m_instrument->PopReport();
        return HidIo::Ok;
    }

private:
    InProcessBackend& m_backend;
    std::shared_ptr<Instrument> m_instrument;
    uint64_t m_linkFreeMs = 0;
};

Instrument& InProcessBackend::AddInstrument(InstrumentOptions options)
{
    std::lock_guard lock(m_mutex);
    // Held by pointer, so the returned reference survives growth of the vector. Entries must keep
    // their index, since device paths are built from it.
    m_instruments.push_back(std::make_shared<Instrument>(std::move(options)));
    return *m_instruments.back();
}

void InProcessBackend::Unplug(Instrument& instrument)
{
    std::lock_guard lock(m_mutex);
    // The entry stays in the list so that the other paths keep their meaning; open devices get
    // Error from their next call.
    instrument.Vanish();
}

std::vector<HidDeviceInfo> InProcessBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    std::lock_guard lock(m_mutex);
    std::vector<HidDeviceInfo> found;
    for (size_t i = 0; i < m_instruments.size(); ++i) {
        const Instrument& instrument = *m_instruments[i];
        const InstrumentOptions& o = instrument.Options();
        if (instrument.Vanished() || o.vendorId != vendorId || o.productId != productId)
            continue;
        found.push_back({PathOf(i), o.vendorId, o.productId, o.serialNumber, "virtual instrument", 0, o.port});
    }
    return found;
}

std::unique_ptr<HidDevice> InProcessBackend::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    std::lock_guard lock(m_mutex);
    for (size_t i = 0; i < m_instruments.size(); ++i) {
        if (PathOf(i) != device.path || m_instruments[i]->Vanished())
            continue;
        // Tested after the path matched, so a vanished instrument is reported as gone even while
        // opens are refused.
        if (m_refuseOpen) {
            if (failure)
                *failure = {true, "permission denied"};
            return nullptr;
        }
        return std::make_unique<InProcessDevice>(*this, m_instruments[i]);
    }
    if (failure)
        *failure = {false, "the instrument is gone"};
    return nullptr;
}

} // namespace tavro::sim
