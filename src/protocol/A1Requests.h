#pragma once
// The A1 block writer's requests: the packet header with its echo, and the
// total checksum request with its reply. The packet's bytes follow the header
// as plain messages of at most 64 bytes; the boot firmware answers them with
// kDataAccepted (or another byte when it refuses the packet's sum) and then
// kWriteEnded, one status byte each.

#include "protocol/BootFirmware.h"
#include "protocol/ChecksumReply.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro::boot {

// Largest part of a packet sent as one message.
inline constexpr uint32_t kA1SmallPacketLength = 64;
// The header's 16-bit length field carries 65536 as 0; nothing longer fits.
inline constexpr uint32_t kA1LargestPacket = 0x10000;

// Packet header: code, flash address (32-bit), packet length (16-bit),
// ByteSum16 of the packet (16-bit), three bytes of zero. The boot firmware
// echoes all twelve bytes.
struct A1HeaderLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kAddress = 1;
    static constexpr size_t kPacketLength = 5;
    static constexpr size_t kPacketSum = 7;
    static constexpr size_t kLength = 12;
};
static_assert(A1HeaderLayout::kLength == kHeaderLength);
static_assert(A1HeaderLayout::kLength == kHeaderReplyLength);
static_assert(A1HeaderLayout::kAddress + 4 == A1HeaderLayout::kPacketLength);
static_assert(A1HeaderLayout::kPacketLength + 2 == A1HeaderLayout::kPacketSum);
static_assert(A1HeaderLayout::kPacketSum + 2 <= A1HeaderLayout::kLength);

using A1Header = std::array<uint8_t, kHeaderLength>;

// `packetLength` is at most kA1LargestPacket; its low 16 bits are sent.
A1Header EncodeA1Header(uint32_t address, uint32_t packetLength, uint16_t packetSum);
// True when the reply repeats the header byte for byte.
bool IsA1HeaderEcho(std::span<const uint8_t> reply, const A1Header& header);

// Total checksum request: code, start address (32-bit), byte count (32-bit),
// two bytes of zero.
struct A1ChecksumLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kStart = 1;
    static constexpr size_t kCount = 5;
    static constexpr size_t kLength = 11;
};
static_assert(A1ChecksumLayout::kLength == kA1ChecksumLength);
static_assert(A1ChecksumLayout::kStart + 4 == A1ChecksumLayout::kCount);
static_assert(A1ChecksumLayout::kCount + 4 <= A1ChecksumLayout::kLength);

std::array<uint8_t, kA1ChecksumLength> EncodeA1Checksum(uint32_t start, uint32_t count);

// Its reply is the common checksum reply (protocol/ChecksumReply.h).

} // namespace tavro::boot
