#pragma once
// The transport the programmers and the run talk through: finds the
// instrument by its USB ids, opens it, and carries messages of any length in
// 64-byte reports, each report bounded to kReportTimeoutMs.

#include "common/Clock.h"
#include "usb/HidBackend.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tavro {

// The instrument's USB ids. Built-in defaults, replaced once at start-up from
// the language file's [Config] section, before any transfer.
extern uint32_t g_usbVendorId;
extern uint32_t g_usbProductId;
inline constexpr uint32_t kDefaultVendorId = 0x1209;   // pid.codes open-source vendor id
inline constexpr uint32_t kDefaultProductId = 0x7A70;

inline constexpr uint32_t kReportTimeoutMs = 1000;
// Reads that get no report at all for this long, one after another, mean the
// instrument is gone or hung: every later transfer fails at once, so no loop
// of a programmer can keep waiting on it. Longer than the longest silence the
// protocol itself waits out: ten unanswered greetings of 1.55 s each.
inline constexpr uint64_t kLostAfterSilentMs = 20000;

// Results of ReadData.
enum ReadResult : int {
    kReadNotOpen = 0,
    kReadTransferFailed = 1,
    kReadWrongLength = 2,
    kReadComplete = 3,
};

// Results of FindDevice.
enum FindResult : int {
    kFindAtMostOne = 0,
    kFindFailed = 1,  // several instruments match, or enumeration failed
};

// Where a run may be stopped. A programmer reaches a safe point between whole
// transactions (never between a request and its reply, nor between a header
// and the data it announces), so the instrument is ready for the failed
// status that follows; an implementation may throw there to end the run.
class SafePoints {
public:
    virtual void Reached() = 0;

protected:
    ~SafePoints() = default;
};

class CommonUsb {
public:
    CommonUsb(HidBackend& hid, Clock& clock);
    ~CommonUsb() = default;
    CommonUsb(const CommonUsb&) = delete;
    CommonUsb& operator=(const CommonUsb&) = delete;

    // kFindAtMostOne when at most one instrument matches (then `found` holds
    // it, or stays empty with no match); kFindFailed when several match or
    // enumeration failed.
    FindResult FindDevice(HidDeviceInfo& found);
    // True when the instrument is open for reading and writing. Does not set
    // the open flag: a caller that opens the device keeps the result through
    // EnsureOpen.
    bool OpenDevice();
    void CloseDevice();
    // The open flag: set by EnsureOpen, cleared by CloseDevice.
    bool IsOpen() const { return m_bOpen; }
    // Opens the instrument unless the flag says it is open, and keeps the result.
    bool EnsureOpen();
    // Bytes sent (== length on success), 0 for length 0, -1 on failure.
    int32_t WriteData(const uint8_t* data, uint32_t length);
    // Only kReadComplete is success.
    ReadResult ReadData(uint8_t* buffer, uint32_t length);
    // The programmers' exchanges: each opens the device first unless the flag
    // says it is open (a failed open fails the exchange), then succeeds only
    // when the whole message was written, or a reply of exactly the length
    // asked for came (kReadComplete).
    bool SendWhole(std::span<const uint8_t> message);
    bool ReceiveExactly(std::span<uint8_t> reply);

    // True once reads have gone unanswered for kLostAfterSilentMs in a row.
    bool InstrumentLost() const { return m_lost; }
    // Starts counting afresh, for a new part or the closing status.
    void ForgetSilence()
    {
        m_silentSinceMs.reset();
        m_lost = false;
    }

    // Who hears of the safe points; null: nobody.
    void SetSafePoints(SafePoints* points) { m_safePoints = points; }
    // Called by a programmer between whole transactions; may throw.
    void SafePoint()
    {
        if (m_safePoints)
            m_safePoints->Reached();
    }

    // Why the last OpenDevice failed (for the command line's hints).
    const OpenFailure& LastOpenFailure() const { return m_openFailure; }
    HidBackend& Hid() { return m_hid; }
    Clock& GetClock() { return m_clock; }

private:
    HidBackend& m_hid;
    Clock& m_clock;
    // One handle serves as both the read and the write channel.
    std::unique_ptr<HidDevice> m_device;
    Report m_report{};
    OpenFailure m_openFailure;
    bool m_bOpen = false;
    SafePoints* m_safePoints = nullptr;
    void NoteSilence(uint64_t readStartedMs);

    std::optional<uint64_t> m_silentSinceMs;
    bool m_lost = false;
};

} // namespace tavro
