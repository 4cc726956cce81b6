#pragma once
// The clock port: every wait of the protocols goes through it, so tests can
// run minutes of protocol time in virtual time and still assert the waits.

#include <atomic>
#include <cstdint>

namespace tavro {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes backwards.
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint64_t ms) = 0;
    // Sleeps until NowMs() reaches t: waits measured from a fixed schedule do
    // not pile up the lateness of each wake-up.
    virtual void SleepUntilMs(uint64_t t)
    {
        const uint64_t now = NowMs();
        if (t > now)
            SleepMs(t - now);
    }
};

// Wall time (a monotonic clock).
class SystemClock final : public Clock {
public:
    uint64_t NowMs() override;
    void SleepMs(uint64_t ms) override;
    void SleepUntilMs(uint64_t t) override;
};

// Time that moves only when someone sleeps on it: a run that waits for minutes
// of protocol time completes at once.
class VirtualClock final : public Clock {
public:
    uint64_t NowMs() override { return m_now.load(); }
    void SleepMs(uint64_t ms) override { m_now += ms; }
    void SleepUntilMs(uint64_t t) override { AdvanceTo(t); }
    void AdvanceTo(uint64_t t)
    {
        uint64_t cur = m_now.load();
        while (t > cur && !m_now.compare_exchange_weak(cur, t)) {
        }
    }

private:
    std::atomic<uint64_t> m_now{0};
};

} // namespace tavro
