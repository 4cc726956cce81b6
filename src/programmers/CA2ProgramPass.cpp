// The A2 programming pass: each sector the image needs is erased by the
// configured bus cycles, polled until it reads erased, and programmed in packs
// after the cycle tables of the configured write mode.

#include "programmers/CA2UpdateSys.h"

#include "protocol/A2Requests.h"
#include "protocol/BootFirmware.h"
#include "protocol/Handshake.h"
#include "protocol/SectorRequests.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tavro {

namespace {

// Slept between the first erase check of an erase and the read of its reply; later checks of that
// erase use the shorter wait below. Since two matches in a row are needed, an erase spends at
// least 700 + 20 = 720 ms waiting.
constexpr uint64_t kFirstPollWaitMs = 700;
constexpr uint64_t kPollWaitMs = 20;
constexpr int kErasedMatches = 2;
constexpr int kProgramTableRetries = 10;
constexpr int kBufferTableRetries = 5;
constexpr int kMaxPackRetries = 10;
constexpr uint64_t kRefusedPackWaitMs = 1000;
// Counts failed programming attempts: the 51st failure ends the pass. A failed erase is not
// retried at this level.
constexpr int kMaxSectorRetries = 50;
// Some boards map the flash so that the configured cycle addresses are
// absolute; they are recognised by their first sector.
constexpr uint32_t kAbsoluteCycleBase = 0x1400;
// In this mode the replies to the erase cycles are read, but a missing one is tolerated. With a
// mode that is neither this nor kCycleAckStrict, no cycles are sent.
constexpr int32_t kCycleAckLoose = 1;
constexpr size_t kLooseDiscardLength = 64;

} // namespace

// ---- programming pass ---------------------------------------------------------

bool CA2UpdateSys::ProgramPass()
{
    for (int32_t i = 0; i < m_run.sectorCount; ++i) {
        m_usb.SafePoint();  // between sectors
        if (IsReserved(i)) {
            // Image bytes that fall on a reserved sector are skipped, not moved to the next
            // sector. Both positions advance by the whole sector so that later data keeps its
            // address.
            m_run.imagePos += SectorBytes(i);
            m_run.bytesDone += SectorBytes(i);
            continue;
        }
        for (int retries = 0;;) {
            if (m_usb.InstrumentLost())
                return false;
            // EraseSector counts its restarts in this field, so a new attempt at the sector starts
            // with the full allowance.
            m_run.eraseRetries = 0;
            const StepResult erased = EraseSector(i);
            // Progress has three steps per sector: sector 2 posts 7 after the erase, 8 after
            // programming and 9 when done. The last sector leaves out its third step, because
            // RunUpdate posts that final position after verification.
            PostPosition(3 * static_cast<int64_t>(i) + 1);
            if (erased == StepResult::Failed) {
                ShowMessage("erase the sector failed", MessageKind::Error);
                return false;
            }
            const StepResult programmed = ProgramErasedSector(i);
            PostPosition(3 * static_cast<int64_t>(i) + 2);
            // Advanced after programming, because SectorShare subtracts bytesDone from the image
            // length to size the last sector and needs it to stand at that sector's start.
            m_run.bytesDone += SectorBytes(i);
            if (programmed == StepResult::Done) {
                if (!IsLastSector(i))
                    PostPosition(3 * static_cast<int64_t>(i) + 3);
                break;
            }
            if (++retries > kMaxSectorRetries) {
                ShowMessage("write the sector failed", MessageKind::Error);
                return false;
            }
            // A failed attempt may leave imagePos somewhere inside the sector. Taking the sector
            // back out of bytesDone and copying that to imagePos makes the next attempt read from
            // the sector's first byte, after a new erase.
            m_run.bytesDone -= SectorBytes(i);
            m_run.imagePos = m_run.bytesDone;
        }
    }
    return true;
}

StepResult CA2UpdateSys::ProgramErasedSector(int32_t sector)
{
    if (m_config.m_writeMode)
        return SendBufferTables(sector);
    return SendProgramCycleTable() ? ProgramSector(sector) : StepResult::Failed;
}

bool CA2UpdateSys::SendEraseCycles(int32_t sector)
{
    if (m_cycleAckMode != kCycleAckStrict && m_cycleAckMode != kCycleAckLoose)
        return true;  // the device erases on the erase check alone
    const uint32_t sectorAddress = SectorAddress(sector);
    const A2Config& c = m_config;
    const bool absolute = c.m_sectorAddrs.front() == kAbsoluteCycleBase;
    for (uint32_t k = 0; k < c.m_eraseCycles; ++k) {
        if (k >= c.m_eraseAddrs.size() || k >= c.m_eraseData.size())
            return false;
        uint32_t address = sectorAddress;
        // The last cycle goes to the sector's own address. The earlier ones use the configured
        // addresses, relative to the sector unless the map is absolute: 0x555 for a sector at
        // 0x8000 becomes 0x8555, but stays 0x555 when the first sector is 0x1400.
        if (k + 1 < c.m_eraseCycles)
            address = absolute ? c.m_eraseAddrs[k] : c.m_eraseAddrs[k] + sectorAddress;
        const auto command = boot::EncodeBusCycle(address, static_cast<uint16_t>(c.m_eraseData[k]));
        std::array<uint8_t, boot::kBusCycleReplyLength> reply{};
        // The reply is read even if the send failed. In strict mode the first incomplete exchange
        // abandons the remaining cycles.
        const bool sent = m_usb.SendWhole(command);
        const bool answered = m_usb.ReceiveExactly(reply);
        if (m_cycleAckMode == kCycleAckStrict && !(sent && answered))
            return false;
    }
    return true;
}

bool CA2UpdateSys::PollErased(int32_t sector, bool first)
{
    m_usb.SendWhole(boot::EncodeEraseCheck(SectorAddress(sector)));  // a lost request shows as an unanswered poll
    m_clock.SleepMs(first ? kFirstPollWaitMs : kPollWaitMs);
    std::array<uint8_t, boot::kEraseCheckReplyLength> reply{};
    if (!m_usb.ReceiveExactly(reply))
        return false;
    return boot::DecodeErasedWord(reply) == m_config.m_erasedData;
}

StepResult CA2UpdateSys::EraseSector(int32_t sector)
{
    // An erase that runs past its time limit starts the erase again and keeps
    // polling once that restart has ended; each restart polls with its own
    // elapsed time, read from the clock so that replies that never come count
    // with the time their reads waited. The restarts are kept on an explicit
    // stack, bounded by the shared restart limit.
    struct Erase {
        uint64_t startedMs = 0;
        int matches = 0;
        bool polled = false;
    };
    if (!SendEraseCycles(sector))
        return StepResult::Failed;
    std::vector<Erase> erases(1, Erase{m_clock.NowMs()});
    for (;;) {
        if (m_usb.InstrumentLost())
            return StepResult::Failed;
        // This reference must not be used after the push_back below, which may move the elements.
        Erase& erase = erases.back();
        const bool first = !erase.polled;
        erase.polled = true;
        erase.matches = PollErased(sector, first) ? erase.matches + 1 : 0;
        std::optional<StepResult> result;  // none: still running
        if (erase.matches == kErasedMatches) {
            result = StepResult::Done;
        } else {
            // Looked at after the match count, so an erase whose second match comes late is still
            // done. The stack shares eraseRetries: 50 restarts are allowed, and an erase that runs
            // over after that fails.
            if (m_clock.NowMs() - erase.startedMs > m_config.m_maxSectorEraseTime) {
                if (++m_run.eraseRetries > kMaxEraseRetries) {
                    result = StepResult::Failed;
                } else {
                    // Takes up late replies to the earlier cycles so that they are not read as
                    // answers to the new ones. Whether anything arrives makes no difference here.
                    if (m_cycleAckMode == kCycleAckLoose) {
                        std::array<uint8_t, kLooseDiscardLength> stale{};
                        m_usb.ReceiveExactly(stale);
                    }
                    // A restart whose cycles fail ends at once; this erase polls on.
                    if (SendEraseCycles(sector))
                        erases.push_back(Erase{m_clock.NowMs()});
                }
            }
        }
        // Ends the newest erase alone. An older one below it goes on polling with its own count
        // and start time, and the caller gets the result of the first one.
        if (result) {
            erases.pop_back();
            if (erases.empty())
                return *result;
        }
    }
}

// ---- tables and packs ----------------------------------------------------------

bool CA2UpdateSys::SendEchoedTable(const std::vector<uint8_t>& table, int maxRetries)
{
    std::vector<uint8_t> echo(table.size());
    for (int retries = 0;;) {
        // A failed exchange gives up at once, while an echo with different bytes causes another
        // sending. With maxRetries at 10 the table goes out at most 11 times.
        if (!m_usb.SendWhole(table) || !m_usb.ReceiveExactly(echo))
            return false;
        if (echo == table)
            return true;
        if (++retries > maxRetries)
            return false;
    }
}

bool CA2UpdateSys::SendProgramCycleTable()
{
    const A2Config& c = m_config;
    return SendEchoedTable(boot::EncodeProgramTable({c.m_programCycles, c.m_programAddrs, c.m_programData}),
                           kProgramTableRetries);
}

StepResult CA2UpdateSys::SendBufferTables(int32_t sector)
{
    const A2Config& c = m_config;
    const boot::WriteBufferHead head{c.m_writeBufferCount, c.m_writeBufferPa1, c.m_writeBufferPa2,
                                     c.m_writeBufferSa1, c.m_writeBufferSa2};
    const auto writeBuffer =
        boot::EncodeWriteBufferTable(head, {c.m_writeBufferCycles, c.m_writeBufferAddrs, c.m_writeBufferData});
    const auto programBuffer = boot::EncodeProgramBufferTable(
        c.m_programBufferSa1, c.m_programBufferSa2,
        {c.m_programBufferCycles, c.m_programBufferAddrs, c.m_programBufferData});
    if (!SendEchoedTable(writeBuffer, kBufferTableRetries) || !SendEchoedTable(programBuffer, kBufferTableRetries))
        return StepResult::Failed;
    return ProgramSector(sector);
}

// Takes the data from m_run.pack, which the caller must have filled with 2 * words bytes. The
// order is fixed: header, its echo, data, accepted status, write-ended status. After a refusal no
// write-ended status is read.
CA2UpdateSys::PackResult CA2UpdateSys::SendPack(uint32_t address, uint32_t words)
{
    const auto header = boot::EncodePackHeader(address, static_cast<uint16_t>(words),
                                               WordSum(m_run.pack.data(), static_cast<int64_t>(m_run.pack.size())));
    std::array<uint8_t, boot::kHeaderReplyLength> echo{};
    if (!m_usb.SendWhole(header) || !m_usb.ReceiveExactly(echo))
        return PackResult::Failed;
    if (!boot::EchoesPackHeader(header, echo))
        return PackResult::Failed;

    std::array<uint8_t, boot::kStatusByteLength> status{};
    if (!m_usb.SendWhole(m_run.pack) || !m_usb.ReceiveExactly(status))
        return PackResult::Failed;
    if (!boot::StartsWith(status, boot::kDataAccepted))
        return PackResult::Refused;
    if (!m_usb.ReceiveExactly(status) || !boot::StartsWith(status, boot::kWriteEnded))
        return PackResult::Failed;
    return PackResult::Written;
}

StepResult CA2UpdateSys::ProgramSector(int32_t sector)
{
    uint32_t address = SectorAddress(sector);
    const int64_t byteCount = SectorShare(sector);
    const uint32_t blockSize = m_config.m_blockSize;
    if (byteCount < 0 || blockSize == 0)
        return StepResult::Failed;  // nothing sane to send
    const int64_t words = byteCount / 2;
    // Rounds up, so the last pack may be shorter. With a block size of 2048, a share of 10000
    // bytes is 5000 words and gives 3 packs of 2048, 2048 and 904 words.
    const int64_t packs = (words + blockSize - 1) / blockSize;
    for (int64_t p = 0; p < packs; ++p) {
        const uint32_t packWords =
            static_cast<uint32_t>(p + 1 < packs ? blockSize : words - p * static_cast<int64_t>(blockSize));
        const int64_t packBytes = 2 * static_cast<int64_t>(packWords);
        for (int retries = 0;;) {
            const int64_t packStart = m_run.imagePos;
            if (m_run.imagePos < 0 || m_run.imagePos + packBytes > m_run.imageLength) {
                // Sending the previous pack's bytes again would write wrong
                // data; the sector fails and is tried afresh.
                ShowPlainMessage(kA2CopyTooMuchData);
                m_run.imagePos += packBytes;
                return StepResult::Failed;
            }
            const std::span<const uint8_t> pack =
                m_run.data.Read(m_run.imageBase + m_run.imagePos, static_cast<size_t>(packBytes));
            // A short read ends the whole run: Update catches this and returns EndedWithoutStatus.
            if (static_cast<int64_t>(pack.size()) != packBytes)
                throw DataFileUnreadable();
            m_run.pack.assign(pack.begin(), pack.end());
            m_run.imagePos += packBytes;
            const PackResult result = SendPack(address, packWords);
            if (result != PackResult::Failed)
                m_usb.SafePoint();  // the pack had all its replies
            if (result == PackResult::Written) {
                // Flash addresses count 16-bit words while imagePos counts bytes, so a pack of
                // 2048 words moves one by 2048 and the other by 4096.
                address += packWords;
                break;
            }
            // A broken exchange is not repeated for the pack alone; ProgramPass erases the sector
            // and tries it again. Refusals allow 10 repeats, and the 11th fails the sector.
            if (result == PackResult::Failed || ++retries > kMaxPackRetries)
                return StepResult::Failed;
            // imagePos has already moved past the pack; put back, it makes the repeat read the
            // same bytes.
            m_run.imagePos = packStart;
            m_clock.SleepMs(kRefusedPackWaitMs);
        }
    }
    return StepResult::Done;
}

} // namespace tavro
