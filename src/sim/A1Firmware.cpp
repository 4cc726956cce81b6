/*
 * Plays the device side of a block-writing protocol over a byte-addressed flash. A header opens a
 * packet and fixes its address, length and sum; the messages after it are gathered until that
 * length is reached, then the sum is checked and the block is erased and programmed in one go.
 * Between packets the same entry point answers checksum requests from the flash. A handshake, a
 * long silence, surplus bytes or a finished packet all bring it back to waiting for a request.
 */
#include "sim/A1Firmware.h"

#include "common/Wire.h"

#include "sim/BootCodes.h"

#include <algorithm>
#include <vector>

namespace tavro::sim {

namespace {

// The header's 16-bit length field carries 65536 as 0.
constexpr uint32_t kLargestPacket = 0x10000;

class A1Firmware final : public Firmware {
public:
    explicit A1Firmware(const A1FirmwareOptions& options) : m_options(options), m_flash(options.chipSize, 0xFF, options.pageFile) {}

    std::string Name() const override { return "A1"; }
    const FlashMemory& Flash() const override { return m_flash; }

    void OnHandshake() override { AbandonPacket(); }

    // Const, so a packet that has gone silent only stops being expected here; the next Handle call
    // is what drops it.
    bool ExpectsData(uint64_t nowMs) const override { return m_receiving && !IdleTooLong(nowMs); }

    Handled Handle(std::span<const uint8_t> message, uint64_t nowMs) override
    {
        // The stale packet goes first, so this message is read as a fresh request and not appended
        // as data.
        if (m_receiving && IdleTooLong(nowMs))
            AbandonPacket();
        if (m_receiving)
            return TakeData(message, nowMs);
        if (message.size() == fw::kHeaderLength && message[fw::RequestLayout::kCode] == fw::kHeader)
            return TakeHeader(message, nowMs);
        if (message.size() == fw::kA1ChecksumLength && message[fw::RequestLayout::kCode] == fw::kChecksum)
            return SumRegion(message);
        return {"a1.unexpected", {}};
    }

private:
    // The subtraction is unsigned, so nowMs must not run behind the last message. With a limit of
    // 10000, a gap of exactly 10000 ms still keeps the packet.
    bool IdleTooLong(uint64_t nowMs) const { return nowMs - m_lastMessageMs > m_options.packetIdleTimeoutMs; }

    void AbandonPacket()
    {
        m_receiving = false;
        m_packet.clear();
    }

    Handled TakeHeader(std::span<const uint8_t> header, uint64_t nowMs)
    {
        using Fields = fw::A1HeaderLayout;
        m_address = wire::GetU32(&header[Fields::kAddress]);
        const uint16_t length = wire::GetU16(&header[Fields::kPacketLength]);
        m_expectedLength = length == 0 ? kLargestPacket : length;
        m_expectedSum = wire::GetU16(&header[Fields::kPacketSum]);
        m_packet.clear();
        m_packet.reserve(m_expectedLength);
        m_receiving = true;
        m_lastMessageMs = nowMs;
        return {"a1.packet_header", {{std::vector<uint8_t>(header.begin(), header.end()), 0}}};
    }

    Handled TakeData(std::span<const uint8_t> data, uint64_t nowMs)
    {
        m_lastMessageMs = nowMs;
        // The subtraction cannot wrap: while receiving, fewer bytes are held than announced. With
        // 100 announced and 90 held, 10 more complete the packet and 11 are refused.
        if (data.size() > m_expectedLength - m_packet.size()) {
            // More than the header announced: the host and the firmware no
            // longer agree where the packet ends, so none of it is written.
            AbandonPacket();
            return {"a1.last_small_packet", {{{fw::kDataRefused}, 0}}};
        }
        m_packet.insert(m_packet.end(), data.begin(), data.end());
        if (m_packet.size() < m_expectedLength)
            return {"a1.small_packet", {}};

        Handled handled{"a1.last_small_packet", {}};
        if (fw::SumOfBytes(m_packet) != m_expectedSum) {
            handled.replies.push_back({{fw::kDataRefused}, 0});
        } else {
            handled.replies.push_back({{fw::kDataAccepted}, 0});
            // Erasing comes first, and its failure skips the programming; the host then gets a
            // refusal after the write time, although the sum was already accepted.
            const bool written = m_flash.Erase(m_address, m_packet.size()) && m_flash.Program(m_address, m_packet);
            handled.replies.push_back({{written ? fw::kWriteEnded : fw::kDataRefused}, m_options.writeTimeMs});
        }
        AbandonPacket();
        return handled;
    }

    Handled SumRegion(std::span<const uint8_t> request) const
    {
        using Fields = fw::SectorChecksumLayout;
        // Start and count are clamped to the chip, so a region beyond its end sums to 0. With
        // 0x80000 bytes, 0x100 asked at 0x7FFF0 covers 0x10.
        const size_t start = std::min<size_t>(wire::GetU32(&request[Fields::kAddress]), m_flash.Size());
        const size_t count = std::min<size_t>(wire::GetU32(&request[Fields::kCount]), m_flash.Size() - start);
        std::vector<uint8_t> reply(fw::kChecksumReplyLength, 0);
        std::copy_n(request.begin(), fw::ChecksumReplyLayout::kSum, reply.begin());
        uint16_t sum = 0;
        m_flash.Visit(start, count, [&sum](std::span<const uint8_t> piece) {
            sum = static_cast<uint16_t>(sum + fw::SumOfBytes(piece));
        });
        wire::PutU16(&reply[fw::ChecksumReplyLayout::kSum], sum);
        return {"a1.checksum", {{reply, 0}}};
    }

    A1FirmwareOptions m_options;
    FlashMemory m_flash;

    bool m_receiving = false;
    uint32_t m_address = 0;
    uint32_t m_expectedLength = 0;
    uint16_t m_expectedSum = 0;
    std::vector<uint8_t> m_packet;
    uint64_t m_lastMessageMs = 0;
};

} // namespace

std::unique_ptr<Firmware> MakeA1Firmware(const A1FirmwareOptions& options)
{
    return std::make_unique<A1Firmware>(options);
}

} // namespace tavro::sim
