/*
 * Plays the device end of the link: host reports are joined into a message, the message is
 * answered by a built-in handler or the active firmware, the fault plan alters the replies, and
 * these are cut into timed reports for the host to pop. A handshake chooses the active firmware by
 * chip type, and later messages go to it. Nothing here locks or reads a clock, so callers must
 * serialise their calls and pass the time in. Once vanished, the instrument takes no more reports
 * and offers none.
 */
#include "sim/Instrument.h"

#include "common/Wire.h"
#include "sim/BootCodes.h"


#include <algorithm>
#include <cstring>

namespace tavro::sim {

Instrument::Instrument(InstrumentOptions options) : m_options(std::move(options)) {}

Firmware& Instrument::AddFirmware(std::unique_ptr<Firmware> firmware, std::vector<uint8_t> chipTypes)
{
    Firmware& added = *firmware;
    m_firmwares.push_back(std::move(firmware));
    // The map borrows pointers from m_firmwares, which must keep its entries. A chip type
    // registered twice goes to the later family.
    for (uint8_t type : chipTypes)
        m_byChipType[type] = &added;
    return added;
}

Firmware* Instrument::FindFirmware(const std::string& name)
{
    for (auto& firmware : m_firmwares)
        if (firmware->Name() == name)
            return firmware.get();
    return nullptr;
}

// Counts both directions. With vanishAfterReports = 5 the fifth report makes the instrument
// vanish: a host report is still processed but gets no reply, while a device report being popped
// still reaches the caller.
void Instrument::CountReport()
{
    ++m_reports;
    if (m_faults.vanishAfterReports != 0 && m_reports >= m_faults.vanishAfterReports)
        m_vanished = true;
}

bool Instrument::HostReport(const Report& report, uint64_t nowMs)
{
    if (m_vanished)
        return false;
    CountReport();
    using Frame = fw::HostReportLayout;
    if (report[Frame::kTag] != kHostReportTag)
        return true;  // not ours: ignored like line noise
    const uint32_t total = wire::GetU32(&report[Frame::kTotal]);
    const uint32_t offset = wire::GetU32(&report[Frame::kOffset]);
    // Offset 0 starts a new message at any time, discarding a half-received one.
    if (offset == 0) {
        m_message.clear();
        m_messageTotal = total;
    }
    if (total != m_messageTotal || offset != m_message.size() || total == 0)
        return true;  // out of sequence: drop it and wait for the next message start
    // The offset is below the total here: it equals the bytes collected, and a complete message is
    // cleared at once. The subtraction therefore cannot wrap, and the last report's padding is
    // left out.
    const size_t chunk = std::min<size_t>(total - offset, kReportPayload);
    const auto payload = report.begin() + Frame::kPayload;
    m_message.insert(m_message.end(), payload, payload + static_cast<std::ptrdiff_t>(chunk));
    if (m_message.size() == m_messageTotal)
        OnMessage(nowMs);
    return !m_vanished;
}

Handled Instrument::HandleHandshake()
{
    Handled handled{"handshake", {}};
    using Fields = fw::HandshakeLayout;
    const bool wellFormed = m_message.size() == fw::kHandshakeLength &&
                            m_message[Fields::kEntry] == fw::kEntryCode[0] &&
                            m_message[Fields::kEntry + 1] == fw::kEntryCode[1];
    Firmware* family = nullptr;
    if (wellFormed) {
        auto it = m_byChipType.find(m_message[Fields::kChipType]);
        if (it != m_byChipType.end())
            family = it->second;
    }
    if (family) {
        // A refused handshake leaves the previously active family in place.
        m_active = family;
        family->OnHandshake();
    }
    handled.replies.push_back({{family ? fw::kAccepted : fw::kRefused}, 0});
    return handled;
}

Handled Instrument::HandleStatus()
{
    using Fields = fw::StatusLayout;
    if (m_message.size() > Fields::kOutcome)
        m_statuses.push_back(m_message[Fields::kOutcome]);
    Handled handled{"status", {}};
    std::vector<uint8_t> reply(fw::kStatusReplyLength, 0);
    reply[Fields::kCode] = fw::kStatus;
    handled.replies.push_back({reply, 0});
    return handled;
}

void Instrument::OnMessage(uint64_t nowMs)
{
    Handled handled;
    const uint8_t code = m_message.front();
    // Asked first, because raw data may begin with the same byte as a handshake or status command
    // and must not be taken for one.
    if (m_active && m_active->ExpectsData(nowMs))
        handled = m_active->Handle(m_message, nowMs);
    else if (code == fw::kHandshake && m_message.size() == fw::kHandshakeLength)
        handled = HandleHandshake();
    else if (code == fw::kStatus && m_message.size() == fw::kStatusLength)
        handled = HandleStatus();
    else if (m_active)
        handled = m_active->Handle(m_message, nowMs);
    else
        handled.kind = "unexpected";

    if (m_options.keepLog)
        m_log.push_back({nowMs, handled.kind, m_message});
    // Cleared before the faults are applied, since a Vanish fault returns early. The log has its
    // copy by now, so requests whose replies are dropped are recorded too.
    m_message.clear();
    m_messageTotal = 0;
    ApplyFaults(handled.kind, handled.replies);
    if (m_vanished)
        return;
    for (const Reply& reply : handled.replies)
        QueueReply(reply.bytes, nowMs + reply.delayMs);
}

void Instrument::ApplyFaults(const std::string& kind, std::vector<Reply>& replies)
{
    // Counted per kind, whether or not a fault matches. A fault with first = 2 and count = 3 hits
    // occurrences 2, 3 and 4.
    const uint32_t occurrence = ++m_occurrences[kind];
    std::vector<bool> dropped(replies.size(), false);
    for (const Fault& fault : m_faults.faults) {
        if (fault.kind != kind || occurrence < fault.first)
            continue;
        if (fault.count != 0 && occurrence >= fault.first + fault.count)
            continue;
        // Handled before the reply index is checked, so it also works for requests that have no
        // reply.
        if (fault.action == FaultAction::Vanish) {
            m_vanished = true;
            return;
        }
        if (fault.replyIndex >= replies.size())
            continue;
        Reply& reply = replies[fault.replyIndex];
        switch (fault.action) {
        case FaultAction::DropReply:
            // Marked now and removed after the loop, so that replyIndex in later faults still
            // refers to the original order of replies.
            dropped[fault.replyIndex] = true;
            break;
        case FaultAction::DelayReply:
            reply.delayMs += fault.delayMs;
            break;
        case FaultAction::CorruptByte:
            if (fault.byteIndex < reply.bytes.size())
                reply.bytes[fault.byteIndex] ^= fault.xorMask;
            break;
        case FaultAction::Vanish:
            break;
        }
    }
    std::vector<Reply> kept;
    for (size_t i = 0; i < replies.size(); ++i)
        if (!dropped[i])
            kept.push_back(std::move(replies[i]));
    replies = std::move(kept);
}

// Cuts one reply into zero-padded reports. With a latency of 2 and readyMs 100, three reports
// become ready at 102, 104 and 106; a following reply also due at 100 starts at 108. Delaying one
// reply thus holds back those queued after it. The loop body runs at least once, so an empty reply
// still yields one report with total 0.
void Instrument::QueueReply(const std::vector<uint8_t>& bytes, uint64_t readyMs)
{
    const int32_t total = static_cast<int32_t>(bytes.size());
    int32_t offset = 0;
    do {
        using Frame = fw::DeviceReportLayout;
        const size_t chunk = std::min<size_t>(bytes.size() - static_cast<size_t>(offset), kReportPayload);
        Report report{};
        wire::PutU32(&report[Frame::kOffset], static_cast<uint32_t>(offset));
        wire::PutU32(&report[Frame::kTotal], static_cast<uint32_t>(total));
        if (chunk)
            std::memcpy(&report[Frame::kPayload], bytes.data() + offset, chunk);
        // Reports leave one after the other, each taking the link's latency.
        m_lastReadyMs = std::max(m_lastReadyMs, readyMs) + m_options.reportLatencyMs;
        m_outgoing.push_back({m_lastReadyMs, report});
        offset += static_cast<int32_t>(chunk);
    } while (offset < total);
}

std::optional<uint64_t> Instrument::NextReportTime() const
{
    if (m_vanished || m_outgoing.empty())
        return std::nullopt;
    return m_outgoing.front().readyMs;
}

// The queue must not be empty: check NextReportTime first. The ready time is not checked here, so
// waiting for it is up to the caller.
Report Instrument::PopReport()
{
    Report report = m_outgoing.front().report;
    m_outgoing.pop_front();
    CountReport();
    return report;
}

std::vector<LoggedRequest> Instrument::LogOf(const std::string& kind) const
{
    std::vector<LoggedRequest> out;
    std::copy_if(m_log.begin(), m_log.end(), std::back_inserter(out),
                 [&](const LoggedRequest& r) { return r.kind == kind; });
    return out;
}

} // namespace tavro::sim
