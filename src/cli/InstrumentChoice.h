#pragma once
// Which instrument a command works on when several are attached: --serial S
// and --path P. The engine looks for exactly one instrument and knows nothing
// of the choice; it is given a backend through which only the chosen one is
// seen.

#include "cli/Commands.h"
#include "usb/HidBackend.h"

#include <string>
#include <vector>

namespace tavro {

struct InstrumentChoice {
    std::string serial;  // --serial; empty for any
    std::string path;    // --path; empty for any

    bool Made() const { return !serial.empty() || !path.empty(); }
    // Both options must match when both are given.
    bool Matches(const HidDeviceInfo& device) const;
    // "serial number SIM0002", "path /dev/hidraw3" or both.
    std::string Describe() const;
};

void AddChoiceOptions(CLI::App& command, InstrumentChoice& choice);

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

// The option that picks devices[index] alone among `devices`: its serial
// number when no other instrument shares it, else its path.
std::string OptionThatPicks(const std::vector<HidDeviceInfo>& devices, size_t index);
// The attached instruments, one per line, each with the option that picks it.
std::string ListWithOptions(const std::vector<HidDeviceInfo>& devices);

} // namespace tavro
