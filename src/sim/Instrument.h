#pragma once
// The virtual instrument: the boot firmware behind one HID interface. It
// reassembles the host's messages from 64-byte reports, answers in the device's
// framing, records every request and misbehaves on purpose when its fault plan
// says so. Time is passed in by the caller, so the same instrument runs in
// virtual time (tests) and in wall time (tavro-sim).

#include "sim/Firmware.h"
#include "usb/HidBackend.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro::sim {

enum class FaultAction {
    DropReply,    // the reply never comes
    DelayReply,   // the reply comes delayMs late
    CorruptByte,  // byte `byteIndex` of the reply is XORed with `xorMask`
    Vanish,       // the instrument is unplugged when this request arrives
};

struct Fault {
    std::string kind;       // request kind, e.g. "handshake", "a2.pack_data"
    uint32_t first = 1;     // first occurrence of that kind it applies to (1-based)
    uint32_t count = 1;     // how many occurrences from there; 0 = all later ones
    FaultAction action = FaultAction::DropReply;
    size_t replyIndex = 0;  // which reply message of the request (0xF4 is 0, 0xD4 is 1)
    size_t byteIndex = 0;
    uint8_t xorMask = 0xFF;
    uint64_t delayMs = 1500;
};

struct FaultPlan {
    std::vector<Fault> faults;
    uint64_t vanishAfterReports = 0;  // 0 = never; counts reports both ways
};

struct LoggedRequest {
    uint64_t timeMs = 0;
    std::string kind;
    std::vector<uint8_t> bytes;
};

struct InstrumentOptions {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
    uint64_t reportLatencyMs = 0;  // per report, each way
    // Every request kept whole for Log(); off where nobody reads it, since the
    // log grows with all the data sent.
    bool keepLog = true;
    // Where it is plugged in, as clients list it ("sim-1"); empty for none.
    std::string port{};
    // Its file in the server's folder is "<serial>@<port>" instead of
    // "<serial>", so that instruments at different ports may share a serial number.
    bool portInFileName = false;
};

class Instrument {
public:
    explicit Instrument(InstrumentOptions options);

    // Adds a chip family, selected by a handshake carrying any of these chip types.
    Firmware& AddFirmware(std::unique_ptr<Firmware> firmware, std::vector<uint8_t> chipTypes);
    Firmware* FindFirmware(const std::string& name);
    const std::vector<std::unique_ptr<Firmware>>& Firmwares() const { return m_firmwares; }

    const InstrumentOptions& Options() const { return m_options; }
    FaultPlan& Faults() { return m_faults; }

    // Host side of the link. HostReport returns false once the instrument has vanished.
    bool HostReport(const Report& report, uint64_t nowMs);
    // The time at which the next device report is ready, if one is queued.
    std::optional<uint64_t> NextReportTime() const;
    Report PopReport();
    bool Vanished() const { return m_vanished; }
    void Vanish() { m_vanished = true; }

    const std::vector<LoggedRequest>& Log() const { return m_log; }
    std::vector<LoggedRequest> LogOf(const std::string& kind) const;
    // The status bytes of every 09 command received, in order.
    const std::vector<uint8_t>& StatusesReceived() const { return m_statuses; }
    Firmware* ActiveFirmware() const { return m_active; }

private:
    struct Queued {
        uint64_t readyMs;
        Report report;
    };
    void OnMessage(uint64_t nowMs);
    Handled HandleHandshake();
    Handled HandleStatus();
    void ApplyFaults(const std::string& kind, std::vector<Reply>& replies);
    void QueueReply(const std::vector<uint8_t>& bytes, uint64_t readyMs);
    void CountReport();

    InstrumentOptions m_options;
    std::vector<std::unique_ptr<Firmware>> m_firmwares;
    std::map<uint8_t, Firmware*> m_byChipType;
    Firmware* m_active = nullptr;
    FaultPlan m_faults;
    std::map<std::string, uint32_t> m_occurrences;

    std::vector<uint8_t> m_message;  // the host message being reassembled
    uint32_t m_messageTotal = 0;
    std::deque<Queued> m_outgoing;
    uint64_t m_lastReadyMs = 0;
    uint64_t m_reports = 0;
    bool m_vanished = false;

    std::vector<LoggedRequest> m_log;
    std::vector<uint8_t> m_statuses;
};

} // namespace tavro::sim
