#pragma once
// A HID backend over virtual instruments in this process, for unit tests and
// rehearsals. Reads wait on the injected clock: with a VirtualClock a reply
// that comes after 700 ms advances the clock by 700 ms and returns at once.

#include "common/Clock.h"
#include "sim/Instrument.h"
#include "usb/HidBackend.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tavro::sim {

class InProcessBackend final : public HidBackend {
public:
    explicit InProcessBackend(Clock& clock) : m_clock(clock) {}

    Instrument& AddInstrument(InstrumentOptions options);
    // Takes an instrument away, as if it were unplugged.
    void Unplug(Instrument& instrument);
    Instrument& Get(size_t index = 0) { return *m_instruments.at(index); }
    size_t Count() const { return m_instruments.size(); }

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override;

    // How many devices it opened are open still.
    size_t OpenDevices() const { return m_openDevices; }

    // Set to refuse every Open with "permission denied" (tests of the hints).
    bool m_refuseOpen = false;

private:
    friend class InProcessDevice;
    Clock& m_clock;
    std::mutex m_mutex;  // the window's presence check and a worker may meet here
    std::vector<std::shared_ptr<Instrument>> m_instruments;
    std::atomic<size_t> m_openDevices{0};
};

} // namespace tavro::sim
