#pragma once
// A udev monitor on hidraw nodes, shared by whatever waits for the
// instrument to come or go. It listens to the "udev" source: its events come
// after the rules have run, so a node's permissions are already those that
// opening it will meet. It opens only where libudev is there and a udev
// daemon runs, since without a daemon nobody sends those events.

#include <memory>
#include <string>

namespace tavro {

// What a udev action says of a hidraw node: it came ("add", "bind", "change":
// a node that may now be opened), it went ("remove", "unbind"), or neither.
enum class HidrawChange { Other, Arrived, Left };
HidrawChange ChangeOfAction(const char* action);

// Where events about hidraw nodes come from: a descriptor that turns readable
// when some are queued, and the draining of them. udev's monitor is the real
// one; tests put a pipe of their own in its place.
class DeviceEventSource {
public:
    struct Drained {
        bool any = false;      // some hidraw node came, changed or went
        bool arrived = false;  // one was added, bound or changed
    };

    virtual ~DeviceEventSource() = default;
    virtual bool IsOpen() const = 0;
    // The descriptor that turns readable when events are queued; -1 when closed.
    virtual int Fd() const = 0;
    // Takes every queued event, so that one burst is seen once.
    virtual Drained Drain() = 0;
};

// Whether a udev daemon runs (its control socket is there).
bool UdevDaemonRuns(const std::string& udevControl = "/run/udev/control");

class HidrawEvents final : public DeviceEventSource {
public:
    explicit HidrawEvents(const std::string& udevControl = "/run/udev/control");
    ~HidrawEvents() override;
    HidrawEvents(const HidrawEvents&) = delete;
    HidrawEvents& operator=(const HidrawEvents&) = delete;

    bool IsOpen() const override { return m_udev != nullptr; }
    int Fd() const override;
    Drained Drain() override;

private:
    struct Udev;
    std::unique_ptr<Udev> m_udev;
};

} // namespace tavro
