#pragma once
// Which instrument to work on when several are attached: by serial number,
// by path, by the port it is plugged into, or by several of them. The engine looks for exactly one instrument and knows
// nothing of the choice; the front ends give it a backend through which only
// the chosen one is seen.

#include "usb/HidBackend.h"

#include <memory>
#include <string>
#include <vector>

namespace tavro {

struct InstrumentChoice {
    std::string serial;  // empty for any
    std::string path;    // empty for any
    std::vector<std::string> ports{};  // empty for any; else at one of these

    bool Made() const { return !serial.empty() || !path.empty() || !ports.empty(); }
    // Each of serial, path and ports must match when given.
    bool Matches(const HidDeviceInfo& device) const;
};

// Shows only the chosen instruments of the backend it wraps (all of them
// when no choice was made).
class ChosenBackend final : public HidBackend {
public:
    ChosenBackend(HidBackend& inner, InstrumentChoice choice) : m_inner(inner), m_choice(std::move(choice)) {}

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override;

    // Every attached instrument, chosen or not.
    std::vector<HidDeviceInfo> EnumerateAll(uint16_t vendorId, uint16_t productId);
    const InstrumentChoice& Choice() const { return m_choice; }

private:
    HidBackend& m_inner;
    InstrumentChoice m_choice;
};

} // namespace tavro
