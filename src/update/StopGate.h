#pragma once
// The run's way to the instrument, with a switch a signal handler may throw.
// Once stopped, the run ends at the programmer's next safe point, between two
// whole transactions, by throwing RunInterrupted there: a transaction under
// way finishes or fails within its own time-outs, so the instrument is ready
// for the failed status that follows. No device is opened once stopped, but
// for the final status.

#include "usb/CommonUsb.h"
#include "usb/HidBackend.h"

#include <atomic>
#include <stdexcept>

namespace tavro {

// What a front end says and returns when a signal stopped the run.
inline constexpr int kExitInterrupted = 130;
inline constexpr const char* kInterruptedMessage = "Update interrupted; run it again before using the instrument";
// When the stop came before anything reached an instrument.
inline constexpr const char* kStoppedWhileWaitingMessage = "stopped while waiting; nothing was sent";
inline constexpr const char* kStoppedBeforeSendingMessage = "stopped before the update began; nothing was sent";

// For a signal handler when waiting for the run is no longer wanted: removes
// the private temporary directory, writes `message` to stderr and ends the
// process with kExitInterrupted. Async-signal-safe.
[[noreturn]] void ExitInterruptedFromSignal(const char* message = kInterruptedMessage);

class RunInterrupted : public std::runtime_error {
public:
    RunInterrupted() : std::runtime_error("the update was interrupted") {}
};

class StopGate final : public HidBackend, public SafePoints {
public:
    explicit StopGate(HidBackend& inner) : m_inner(inner) {}

    // Async-signal-safe: a single store to a lock-free atomic.
    void Stop() noexcept { m_stopped.store(true, std::memory_order_relaxed); }
    bool Stopped() const noexcept { return m_stopped.load(std::memory_order_relaxed); }
    // Lets the closing status open the instrument although the run was stopped.
    void LetStatusThrough(bool through) noexcept { m_statusThrough.store(through); }

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    // Throws RunInterrupted when stopped, unless the status is let through.
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override;

    // Throws RunInterrupted when stopped.
    void Reached() override;

private:
    static_assert(std::atomic<bool>::is_always_lock_free, "the stop switch is thrown from a signal handler");

    HidBackend& m_inner;
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_statusThrough{false};
};

} // namespace tavro
