/*
 * Simulates a word-addressed NOR flash behind a request and reply protocol, where time enters only
 * as the nowMs handed in. Bus cycles pass through a sliding window, and a complete erase sequence
 * erases the sector and records when it stops being busy; erase checks and pack writes consult
 * that record. A pack takes two messages, a header that is remembered and then its data, which is
 * programmed only if the needed tables have come since the last handshake. Word addresses become
 * byte offsets from the first sector when the flash storage is reached.
 */
#include "sim/A2Firmware.h"

#include "common/Wire.h"
#include "sim/BootCodes.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <map>
#include <optional>

namespace tavro::sim {

namespace {

// What a busy AMD-style part answers to a read: DQ6 toggles on every read.
constexpr uint16_t kToggleBit = 0x0040;

class A2Firmware final : public Firmware {
public:
    // There are two bytes to a word: the default map from 0 to 0x20000 gives 0x40000 bytes. An end
    // at or below the base gives an empty flash instead of a wrapped size.
    explicit A2Firmware(const A2FirmwareOptions& options)
        : m_options(options),
          m_base(options.sectorAddrs.empty() ? 0 : options.sectorAddrs.front()),
          m_flash(options.endAddress > m_base ? 2 * static_cast<size_t>(options.endAddress - m_base) : 0,
                  options.initialFill, options.pageFile)
    {
    }

    std::string Name() const override { return "A2"; }
    const FlashMemory& Flash() const override { return m_flash; }

    // A new session: the host sends its tables again, and a half-seen command
    // sequence or an announced pack is forgotten.
    void OnHandshake() override
    {
        // Erase times are kept, so a sector that is still busy stays busy across a handshake.
        m_recentCycles.clear();
        m_pendingPack.reset();
        m_programTable = false;
        m_writeBufferTable = false;
        m_programBufferTable = false;
    }

    // A pack's bytes may begin like a handshake or a status command.
    bool ExpectsData(uint64_t /*nowMs*/) const override { return m_pendingPack.has_value(); }

    Handled Handle(std::span<const uint8_t> message, uint64_t nowMs) override
    {
        // The bytes a header announced come as one message of exactly that
        // length; anything else means the host gave up on that pack.
        if (m_pendingPack) {
            // Copied before the reset, because the pack is used up whether or not the message
            // fits. A message of another length falls through and is handled as an ordinary
            // request.
            const PendingPack pack = *m_pendingPack;
            m_pendingPack.reset();
            if (message.size() == 2 * static_cast<size_t>(pack.words))
                return PackData(pack, message, nowMs);
        }
        if (message.empty())
            return {"a2.unexpected", {}};
        switch (message[fw::RequestLayout::kCode]) {
        case fw::kBusCycle:
            if (message.size() == fw::kBusCycleLength)
                return BusCycle(message, nowMs);
            break;
        case fw::kEraseCheck:
            if (message.size() == fw::kEraseCheckLength)
                return EraseCheck(message, nowMs);
            break;
        case fw::kProgramTable:
            if (IsTable(message, fw::kProgramTableHeadLength))
                return Table("a2.program_table", message, m_programTable);
            break;
        case fw::kWriteBufferTable:
            if (IsTable(message, fw::kWriteBufferTableHeadLength))
                return Table("a2.write_buffer_table", message, m_writeBufferTable);
            break;
        case fw::kProgramBufferTable:
            if (IsTable(message, fw::kProgramBufferTableHeadLength))
                return Table("a2.program_buffer_table", message, m_programBufferTable);
            break;
        case fw::kHeader:
            if (message.size() == fw::kHeaderLength)
                return PackHeader(message);
            break;
        case fw::kChecksum:
            if (message.size() == fw::kA2ChecksumLength)
                return Checksum(message);
            break;
        default:
            break;
        }
        return {"a2.unexpected", {}};
    }

private:
    struct PendingPack {
        uint32_t address;
        uint32_t words;
        uint16_t sum;
    };

    static bool IsTable(std::span<const uint8_t> m, size_t head)
    {
        return m.size() >= head && (m.size() - head) % fw::kCyclePairLength == 0;
    }

    // Index of the sector holding a word address, if the flash has one there.
    std::optional<size_t> SectorOf(uint32_t address) const
    {
        const auto& starts = m_options.sectorAddrs;
        if (starts.empty() || address < starts.front() || address >= m_options.endAddress)
            return std::nullopt;
        // The first start above the address, less one, is its sector: in the default map 0x9000
        // finds 0x10000 at index 2, hence sector 1. This relies on ascending starts.
        const auto next = std::upper_bound(starts.begin(), starts.end(), address);
        return static_cast<size_t>(next - starts.begin()) - 1;
    }

    uint32_t SectorEnd(size_t sector) const
    {
        return sector + 1 < m_options.sectorAddrs.size() ? m_options.sectorAddrs[sector + 1] : m_options.endAddress;
    }

    bool Erasing(size_t sector, uint64_t nowMs) const
    {
        const auto it = m_eraseDoneAt.find(sector);
        return it != m_eraseDoneAt.end() && nowMs < it->second;
    }

    // The address must not lie below m_base, or the unsigned difference wraps; the callers make
    // sure of that first.
    size_t ByteOffset(uint32_t address) const { return 2 * static_cast<size_t>(address - m_base); }

    Handled BusCycle(std::span<const uint8_t> m, uint64_t nowMs)
    {
        using Fields = fw::BusCycleLayout;
        m_recentCycles.push_back({wire::GetU32(&m[Fields::kAddress]), wire::GetU16(&m[Fields::kData])});
        const auto& sequence = m_options.eraseSequence;
        // Only the newest cycles count, so stray ones before the sequence do no harm, while one in
        // its midst breaks the match.
        while (m_recentCycles.size() > sequence.size())
            m_recentCycles.pop_front();
        if (!sequence.empty() && m_recentCycles.size() == sequence.size() && IsEraseCommand()) {
            StartErase(m_recentCycles.back().address, nowMs);
            m_recentCycles.clear();
        }
        return {"a2.bus_cycle", {{std::vector<uint8_t>(m.begin(), m.end()), 0}}};
    }

    // Needs a window as long as the sequence, and not an empty one. With the mask 0x7FF an unlock
    // cycle at 0x5555 matches 0x555; the last cycle is compared by data alone, since its address
    // picks the sector.
    bool IsEraseCommand() const
    {
        const auto& sequence = m_options.eraseSequence;
        const uint32_t mask = m_options.cycleAddressMask;
        for (size_t k = 0; k + 1 < sequence.size(); ++k) {
            if ((m_recentCycles[k].address & mask) != (sequence[k].address & mask) ||
                m_recentCycles[k].data != sequence[k].data)
                return false;
        }
        return m_recentCycles.back().data == sequence.back().data;
    }

    // A part that is already erasing a sector ignores a new command for it.
    void StartErase(uint32_t address, uint64_t nowMs)
    {
        const std::optional<size_t> sector = SectorOf(address);
        if (!sector || Erasing(*sector, nowMs))
            return;
        const uint32_t start = m_options.sectorAddrs[*sector];
        // The content changes at once and only the busy time is simulated. In the default map,
        // address 0x9000 erases 0x10000 bytes from offset 0x10000, and a start at 5000 ms keeps
        // the sector busy until 6000.
        m_flash.Erase(ByteOffset(start), 2 * static_cast<size_t>(SectorEnd(*sector) - start));
        m_eraseDoneAt[*sector] = m_options.eraseNeverCompletes ? fw::kForever : nowMs + m_options.eraseDurationMs;
    }

    Handled EraseCheck(std::span<const uint8_t> m, uint64_t nowMs)
    {
        const uint32_t address = wire::GetU32(&m[fw::EraseCheckLayout::kAddress]);
        const std::optional<size_t> sector = SectorOf(address);
        uint16_t word = 0;
        if (sector && Erasing(*sector, nowMs)) {
            // Successive checks read 0x0040, 0, 0x0040 and so on, which shows a polling host that
            // the erase is still running. The toggle state is shared by all sectors.
            m_toggle ^= kToggleBit;
            word = m_toggle;
        } else if (sector) {
            const uint8_t bytes[2] = {m_flash.At(ByteOffset(address)), m_flash.At(ByteOffset(address) + 1)};
            word = wire::GetU16(bytes);
        }
        std::vector<uint8_t> reply(m.begin(), m.end());
        reply.resize(fw::kEraseCheckReplyLength);
        wire::PutU16(&reply[fw::EraseCheckReplyLayout::kWord], word);
        return {"a2.erase_check", {{reply, 0}}};
    }

    // Only the arrival of a table is recorded, through the caller's flag; its cycle pairs are
    // echoed but not interpreted.
    static Handled Table(const char* kind, std::span<const uint8_t> m, bool& known)
    {
        known = true;
        return {kind, {{std::vector<uint8_t>(m.begin(), m.end()), 0}}};
    }

    Handled PackHeader(std::span<const uint8_t> m)
    {
        using Fields = fw::PackHeaderLayout;
        const uint16_t words = wire::GetU16(&m[Fields::kWords]);
        // The word count field is 16 bits wide: 0 announces a full 65536-word pack.
        m_pendingPack = PendingPack{wire::GetU32(&m[Fields::kAddress]), words == 0 ? 0x10000u : words,
                                    wire::GetU16(&m[Fields::kSum])};
        // The echo only confirms receipt: address, sum and tables are judged when the data
        // arrives.
        return {"a2.pack_header", {{std::vector<uint8_t>(m.begin(), m.end()), 0}}};
    }

    Handled PackData(const PendingPack& pack, std::span<const uint8_t> data, uint64_t nowMs)
    {
        // The program table is enough by itself; the two buffer tables count only together.
        const bool tables = m_programTable || (m_writeBufferTable && m_programBufferTable);
        const std::optional<size_t> first = SectorOf(pack.address);
        // Widened to 64 bits so that a pack near the top of the address range cannot wrap to a
        // small end and pass the bounds test.
        const uint64_t end = static_cast<uint64_t>(pack.address) + pack.words;
        const bool inFlash = first && end <= m_options.endAddress;
        bool accepted = tables && inFlash && fw::SumOfWords(data) == pack.sum;
        if (accepted) {
            // Each sector the pack touches must be idle, not just the first: 2 words at 0x7FFF end
            // at 0x8001 and so reach into sector 1 of the default map.
            for (size_t s = *first; s < m_options.sectorAddrs.size() && m_options.sectorAddrs[s] < end; ++s)
                accepted = accepted && !Erasing(s, nowMs);
        }
        if (!accepted)
            return {"a2.pack_data", {{{fw::kDataRefused}, 0}}};
        m_flash.Program(ByteOffset(pack.address), data);
        return {"a2.pack_data", {{{fw::kDataAccepted}, 0}, {{fw::kWriteEnded}, m_options.packWriteMs}}};
    }

    Handled Checksum(std::span<const uint8_t> m)
    {
        const uint32_t address = wire::GetU32(&m[fw::SectorChecksumLayout::kAddress]);
        const uint32_t words = wire::GetU32(&m[fw::SectorChecksumLayout::kCount]);
        uint16_t sum = 0;
        if (address >= m_base) {
            const size_t from = std::min(ByteOffset(address), m_flash.Size());
            // Computed in 64 bits because twice a 32-bit count may not fit in 32; the clamp then
            // limits the region to the flash.
            const size_t to = std::min<uint64_t>(from + 2 * static_cast<uint64_t>(words), m_flash.Size());
            // Pieces start on even offsets, so no word straddles two of them.
            m_flash.Visit(from, to - from, [&sum](std::span<const uint8_t> piece) {
                sum = static_cast<uint16_t>(sum + fw::SumOfWords(piece));
            });
        }
        std::vector<uint8_t> reply(m.begin(), m.begin() + fw::ChecksumReplyLayout::kSum);
        reply.resize(fw::kChecksumReplyLength);
        wire::PutU16(&reply[fw::ChecksumReplyLayout::kSum], sum);
        return {"a2.checksum", {{reply, 0}}};
    }

    A2FirmwareOptions m_options;
    // Must stay declared before m_flash, whose size is computed from it during construction.
    uint32_t m_base;
    FlashMemory m_flash;
    std::deque<A2BusCycle> m_recentCycles;
    std::map<size_t, uint64_t> m_eraseDoneAt;
    std::optional<PendingPack> m_pendingPack;
    bool m_programTable = false;
    bool m_writeBufferTable = false;
    bool m_programBufferTable = false;
    uint16_t m_toggle = 0;
};

} // namespace

std::unique_ptr<Firmware> MakeA2Firmware(const A2FirmwareOptions& options)
{
    return std::make_unique<A2Firmware>(options);
}

} // namespace tavro::sim
