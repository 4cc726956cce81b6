/*
 * Narrows another backend's device list to those that match a choice; opening passes straight
 * through, and EnumerateAll skips the filter.
 */
#include "usb/ChosenBackend.h"

#include <algorithm>

namespace tavro {

bool InstrumentChoice::Matches(const HidDeviceInfo& device) const
{
    // An empty criterion matches everything: serial "A" with ports {"1", "2"} takes device A at
    // either port, and no choice takes all.
    return (serial.empty() || device.serialNumber == serial) && (path.empty() || device.path == path) &&
           (ports.empty() || std::find(ports.begin(), ports.end(), device.port) != ports.end());
}

std::vector<HidDeviceInfo> ChosenBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    std::vector<HidDeviceInfo> devices = m_inner.Enumerate(vendorId, productId);
    devices.erase(std::remove_if(devices.begin(), devices.end(),
                                 [this](const HidDeviceInfo& device) { return !m_choice.Matches(device); }),
                  devices.end());
    return devices;
}

std::unique_ptr<HidDevice> ChosenBackend::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    // The choice is not applied here, so a device listed by EnumerateAll can be opened too.
    return m_inner.Open(device, failure);
}

std::vector<HidDeviceInfo> ChosenBackend::EnumerateAll(uint16_t vendorId, uint16_t productId)
{
    return m_inner.Enumerate(vendorId, productId);
}

} // namespace tavro
