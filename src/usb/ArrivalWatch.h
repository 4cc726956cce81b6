#pragma once
// Waits for HID devices to come, for a command that waits for the instrument
// (flash --wait). On Linux with libudev, while a udev daemon runs, a monitor
// on the "udev" source hears hidraw nodes arrive, so the wait ends as soon as
// one does; elsewhere, or without a daemon (no one would send the events),
// it simply sleeps for the interval the caller polls at.
//
// Wait never reports which device came: the caller checks for the instrument
// again after each wait, as it would after a poll. A node that goes (another
// device unplugged) does not end a wait: only one that comes may be the
// instrument.

#include "common/Clock.h"
#include "usb/HidrawEvents.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavro {

class ArrivalWatch {
public:
    // `clock` sleeps the waits that no event can end; `udevControl` is the
    // daemon's control socket, whose presence says that it runs.
    explicit ArrivalWatch(Clock& clock, const std::string& udevControl = "/run/udev/control");
    // Events from `events` instead of udev's (tests).
    ArrivalWatch(Clock& clock, std::unique_ptr<DeviceEventSource> events);
    ~ArrivalWatch();
    ArrivalWatch(const ArrivalWatch&) = delete;
    ArrivalWatch& operator=(const ArrivalWatch&) = delete;

    // Whether udev events end the waits (otherwise each wait lasts its time).
    bool Watching() const { return m_events->IsOpen(); }

    // Until a hidraw device is added or changed, a signal interrupts, or
    // `timeoutMs` passes. True when a device arrived.
    bool Wait(uint64_t timeoutMs);

private:
    Clock& m_clock;
    std::unique_ptr<DeviceEventSource> m_events;
};

} // namespace tavro
