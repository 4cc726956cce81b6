#pragma once
// A udev monitor on hidraw nodes, shared by whatever waits for the
// instrument to come or go. It listens to the "udev" source: its events come
// after the rules have run, so a node's permissions are already those that
// opening it will meet. It opens only where libudev is there and a udev
// daemon runs, since without a daemon nobody sends those events.

#include <memory>
#include <string>

namespace tavro {

// Whether a udev daemon runs (its control socket is there).
bool UdevDaemonRuns(const std::string& udevControl = "/run/udev/control");

class HidrawEvents {
public:
    explicit HidrawEvents(const std::string& udevControl = "/run/udev/control");
    ~HidrawEvents();
    HidrawEvents(const HidrawEvents&) = delete;
    HidrawEvents& operator=(const HidrawEvents&) = delete;

    bool IsOpen() const { return m_udev != nullptr; }
    // The descriptor that turns readable when events are queued; -1 when closed.
    int Fd() const;

    struct Drained {
        bool any = false;      // some hidraw node came, changed or went
        bool arrived = false;  // one was added, bound or changed
    };
    // Takes every queued event, so that one burst is seen once.
    Drained Drain();

private:
    struct Udev;
    std::unique_ptr<Udev> m_udev;
};

} // namespace tavro
