/*
 * Answers the host's C1 requests against an in-memory model of a serial flash. Handle picks a
 * handler by request code and exact length, and the handler returns a log kind plus the replies to
 * send. Work follows a fixed order: an accepted setup stores the host's sector size, and until
 * then erases, chunk headers and checksums are refused. A write takes two messages, a header that
 * leaves a pending chunk and then the bare bytes that use it up. Erasing changes the content at
 * once and models its duration only through m_busyUntil, which later requests compare with the
 * time passed in.
 */
#include "sim/C1Firmware.h"

#include "common/Wire.h"
#include "sim/BootCodes.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <optional>

namespace tavro::sim {

namespace {


class C1Firmware final : public Firmware {
public:
    // The flash starts out filled with 0xFF, the erased state, so a chunk can be programmed into a
    // fresh chip without an erase.
    explicit C1Firmware(const C1FirmwareOptions& options) : m_options(options), m_flash(options.capacity, 0xFF, options.pageFile) {}

    std::string Name() const override { return "C1"; }
    const FlashMemory& Flash() const override { return m_flash; }

    // A new handshake starts a new session: the SPI attachment must be set up again.
    void OnHandshake() override
    {
        m_hostSectorSize.reset();
        m_pendingChunk.reset();
    }

    // A chunk's bytes may begin like a handshake or a status command.
    bool ExpectsData(uint64_t /*nowMs*/) const override { return m_pendingChunk.has_value(); }

    Handled Handle(std::span<const uint8_t> message, uint64_t nowMs) override
    {
        // The bytes announced by a header come as one message of exactly that
        // length; anything else means the host gave up on that chunk.
        if (m_pendingChunk) {
            // Copied and cleared before the length test, so one header covers at most one message.
            // A message of another length falls through and is handled as an ordinary request.
            const PendingChunk chunk = *m_pendingChunk;
            m_pendingChunk.reset();
            if (message.size() == chunk.length)
                return ChunkData(chunk, message, nowMs);
        }
        // Must come before the switch, which reads the first byte.
        if (message.empty())
            return {"c1.unexpected", {}};
        // The handlers index their fields without bounds checks and rely on the exact length tests
        // here. A known code with a wrong length ends up as c1.unexpected, which gets no reply at
        // all rather than a refusal.
        switch (message[fw::RequestLayout::kCode]) {
        case fw::kSerialSetup:
            if (message.size() == fw::kSerialSetupLength)
                return Setup(message);
            break;
        case fw::kSectorErase:
            if (message.size() == fw::kSectorEraseLength)
                return Erase(message, nowMs);
            break;
        case fw::kEraseCheck:
            if (message.size() == fw::kEraseCheckLength)
                return EraseCheck(message, nowMs);
            break;
        case fw::kHeader:
            if (message.size() == fw::kHeaderLength)
                return ChunkHeader(message);
            break;
        case fw::kChecksum:
            if (message.size() == fw::kC1ChecksumLength)
                return Checksum(message);
            break;
        default:
            break;
        }
        return {"c1.unexpected", {}};
    }

private:
    struct PendingChunk {
        uint32_t address;
        uint32_t length;
        uint16_t sum;
    };

    // The chip is free again at m_busyUntil itself: an erase at 1000 ms lasting 400 ms is busy at
    // 1399 and done at 1400.
    bool Busy(uint64_t nowMs) const { return nowMs < m_busyUntil; }

    Handled Setup(std::span<const uint8_t> m)
    {
        using Fields = fw::SerialSetupLayout;
        const uint8_t spi = m[Fields::kSpiNumber];
        const uint8_t chipSelect = m[Fields::kChipSelect];
        const uint8_t lineMode = m[Fields::kLineMode];
        // Three bytes, lowest first: 00 10 00 gives 0x1000. The field could hold up to 0xFFFFFF,
        // but anything above 0x10000 is refused below.
        const uint32_t sectorSize = static_cast<uint32_t>(m[Fields::kSectorSize]) |
                                    (static_cast<uint32_t>(m[Fields::kSectorSize + 1]) << 8) |
                                    (static_cast<uint32_t>(m[Fields::kSectorSize + 2]) << 16);
        const bool valid = spi <= 1 && chipSelect <= 1 && (lineMode == 1 || lineMode == 2 || lineMode == 4) &&
                           sectorSize >= 1 && sectorSize <= 0x10000;
        std::vector<uint8_t> reply(fw::kSerialSetupReplyLength, 0);
        if (valid) {
            m_hostSectorSize = sectorSize;
            reply[fw::SerialSetupReplyLayout::kStatus] = fw::kAccepted;
            wire::PutU32(&reply[fw::SerialSetupReplyLayout::kCapacity], m_options.capacity);
        } else {
            // A refused setup also cancels an earlier accepted one, so the host has to repeat the
            // setup before it can erase or write. The capacity bytes of the reply stay zero.
            m_hostSectorSize.reset();
            reply[fw::SerialSetupReplyLayout::kStatus] = fw::kRefused;
        }
        return {"c1.setup", {{reply, 0}}};
    }

    // Erases every flash sector that the host's sector touches: with a host
    // sector smaller than the flash's, neighbours are wiped as on a real part.
    Handled Erase(std::span<const uint8_t> m, uint64_t nowMs)
    {
        const uint32_t address = wire::GetU32(&m[fw::SectorEraseLayout::kAddress]);
        std::vector<uint8_t> reply(m.begin(), m.end());
        const bool accepted = m_hostSectorSize && !Busy(nowMs) && address < m_flash.Size();
        if (accepted) {
            // Rounds the start down and the end up to the flash's own sector, which must not be
            // zero. With 0x10000 sectors, a host sector of 0x1000 at 0x11000 gives first 0x10000
            // and end 0x20000. The sum is made in 64 bits so an address near the top of the 32-bit
            // range cannot wrap, and the end is cut at the flash size, which keeps the range valid
            // for Erase.
            const uint64_t unit = m_options.sectorSize;
            const uint64_t first = address / unit * unit;
            const uint64_t end = std::min<uint64_t>(
                m_flash.Size(), (static_cast<uint64_t>(address) + *m_hostSectorSize + unit - 1) / unit * unit);
            m_flash.Erase(first, end - first);
            // The echo goes out without delay, so it only means the erase has begun; the host
            // learns of its end through EraseCheck.
            m_busyUntil = m_options.eraseNeverCompletes ? fw::kForever : nowMs + m_options.eraseDurationMs;
        } else {
            reply[fw::RequestLayout::kCode] = fw::kRefused;
        }
        return {"c1.erase", {{reply, 0}}};
    }

    // Bytes 5-6: the word at the address, or 0 while the chip is busy (its
    // array cannot be read then).
    Handled EraseCheck(std::span<const uint8_t> m, uint64_t nowMs)
    {
        const uint32_t address = wire::GetU32(&m[fw::EraseCheckLayout::kAddress]);
        std::vector<uint8_t> reply(fw::kEraseCheckReplyLength, 0);
        std::copy(m.begin(), m.end(), reply.begin());
        uint16_t word = 0;
        // An erased word reads 0xFFFF, so the 0 sent while busy cannot pass for a finished erase.
        // A missing setup or an address without two bytes left in the flash also gives 0, with the
        // request code unchanged.
        if (m_hostSectorSize && !Busy(nowMs) && m_flash.InRange(address, 2))
        {
            const uint8_t bytes[2] = {m_flash.At(address), m_flash.At(address + 1)};
            word = wire::GetU16(bytes);
        }
        wire::PutU16(&reply[fw::EraseCheckReplyLayout::kWord], word);
        return {"c1.erase_check", {{reply, 0}}};
    }

    // Echoes bytes 0-8; a header the device cannot take comes back with a
    // refusal instead of the request code, so no host mistakes it for an echo.
    Handled ChunkHeader(std::span<const uint8_t> m)
    {
        using Fields = fw::ChunkHeaderLayout;
        const PendingChunk chunk{wire::GetU32(&m[Fields::kAddress]), wire::GetU32(&m[Fields::kChunkLength]),
                                 wire::GetU16(&m[Fields::kSum])};
        std::vector<uint8_t> reply(fw::kHeaderReplyLength, 0);
        std::copy(m.begin(), m.begin() + Fields::kEchoed, reply.begin());
        // Address and length are settled here, so ChunkData can program without checking them
        // again. A busy chip is no reason to refuse the header; that refusal comes with the data.
        const bool valid = m_hostSectorSize && chunk.length >= 1 && chunk.length <= fw::kC1MaxChunkLength &&
                           m_flash.InRange(chunk.address, chunk.length);
        if (valid)
            m_pendingChunk = chunk;
        else
            reply[fw::RequestLayout::kCode] = fw::kRefused;
        return {"c1.chunk_header", {{reply, 0}}};
    }

    // Both a busy chip and a wrong sum answer 0xE4 and leave the flash untouched. The pending
    // chunk is already gone by then, so a retry has to start with a new header.
    Handled ChunkData(const PendingChunk& chunk, std::span<const uint8_t> data, uint64_t nowMs)
    {
        if (Busy(nowMs) || fw::SumOfBytes(data) != chunk.sum)
            return {"c1.chunk_data", {{{fw::kDataRefused}, 0}}};
        // The content changes at once; only the reply waits for chunkWriteMs, and m_busyUntil is
        // not moved.
        m_flash.Program(chunk.address, data);
        return {"c1.chunk_data", {{{fw::kDataAccepted}, m_options.chunkWriteMs}}};
    }

    Handled Checksum(std::span<const uint8_t> m)
    {
        const uint32_t address = wire::GetU32(&m[fw::SectorChecksumLayout::kAddress]);
        const uint32_t length = wire::GetU32(&m[fw::SectorChecksumLayout::kCount]);
        std::vector<uint8_t> reply(fw::kChecksumReplyLength, 0);
        std::copy(m.begin(), m.begin() + fw::ChecksumReplyLayout::kSum, reply.begin());
        uint16_t sum = 0;
        // Visit does no range check of its own, so the range is tested first. The sum is kept
        // modulo 65536, which makes the result independent of how the range is cut into pieces. A
        // refusal carries the sum 0.
        if (m_hostSectorSize && m_flash.InRange(address, length))
            m_flash.Visit(address, length, [&sum](std::span<const uint8_t> piece) {
                sum = static_cast<uint16_t>(sum + fw::SumOfBytes(piece));
            });
        else
            reply[fw::RequestLayout::kCode] = fw::kRefused;
        wire::PutU16(&reply[fw::ChecksumReplyLayout::kSum], sum);
        return {"c1.checksum", {{reply, 0}}};
    }

    C1FirmwareOptions m_options;
    FlashMemory m_flash;
    std::optional<uint32_t> m_hostSectorSize;  // set by an accepted setup
    std::optional<PendingChunk> m_pendingChunk;
    // OnHandshake leaves this alone, so an erase begun in one session still blocks the chip in the
    // next.
    uint64_t m_busyUntil = 0;
};

} // namespace

std::unique_ptr<Firmware> MakeC1Firmware(const C1FirmwareOptions& options)
{
    return std::make_unique<C1Firmware>(options);
}

} // namespace tavro::sim
