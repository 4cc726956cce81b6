#pragma once
// The boot firmware's side of the wire, as the instrument knows it: request
// codes, status bytes, lengths, the report frame and the device's own sums.
// Written apart from the host's protocol module on purpose: a code, a field or
// a sum the host gets wrong must not be shared by the instrument that checks it.

#include "common/Wire.h"
#include "common/WireReport.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <span>

namespace tavro::sim::fw {

// The report's size, the host's tag and the bytes a report carries are the
// wire's own (common/WireReport.h); the fields are laid out here, under the
// names the host's protocol gives them.

// Report frame of a host message: tag, total length, offset, payload.
struct HostReportLayout {
    static constexpr size_t kTag = 0;
    static constexpr size_t kTotal = 1;
    static constexpr size_t kOffset = 5;
    static constexpr size_t kPayload = 9;
};
static_assert(HostReportLayout::kPayload + kReportPayload == kReportSize);

// Report frame of a reply: byte 0 zero, offset, total length, payload.
struct DeviceReportLayout {
    static constexpr size_t kOffset = 1;
    static constexpr size_t kTotal = 5;
    static constexpr size_t kPayload = 9;
};
static_assert(DeviceReportLayout::kPayload + kReportPayload == kReportSize);

inline constexpr uint8_t kEntryCode[2] = {0x5A, 0xA5};

// The time at which an erase that never completes is done.
inline constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

// Request codes.
inline constexpr uint8_t kHandshake = 0x01;
inline constexpr uint8_t kBusCycle = 0x02;            // A2
inline constexpr uint8_t kSectorErase = 0x02;         // C1
inline constexpr uint8_t kEraseCheck = 0x03;
inline constexpr uint8_t kProgramTable = 0x04;        // A2
inline constexpr uint8_t kWriteBufferTable = 0x05;    // A2
inline constexpr uint8_t kProgramBufferTable = 0x06;  // A2
inline constexpr uint8_t kHeader = 0x07;
inline constexpr uint8_t kChecksum = 0x08;
inline constexpr uint8_t kStatus = 0x09;
inline constexpr uint8_t kSerialSetup = 0x0B;         // C1

// Status bytes.
inline constexpr uint8_t kAccepted = 0xF1;
inline constexpr uint8_t kDataAccepted = 0xF4;
inline constexpr uint8_t kWriteEnded = 0xD4;
inline constexpr uint8_t kRefused = 0xE1;
inline constexpr uint8_t kDataRefused = 0xE4;

// Request and reply lengths.
inline constexpr size_t kHandshakeLength = 4;
inline constexpr size_t kBusCycleLength = 7;
inline constexpr size_t kSectorEraseLength = 5;
inline constexpr size_t kEraseCheckLength = 5;
inline constexpr size_t kEraseCheckReplyLength = 7;
inline constexpr size_t kHeaderLength = 12;
inline constexpr size_t kHeaderReplyLength = 12;
inline constexpr size_t kA2ChecksumLength = 10;
inline constexpr size_t kA1ChecksumLength = 11;
inline constexpr size_t kC1ChecksumLength = 10;
inline constexpr size_t kChecksumReplyLength = 11;
inline constexpr size_t kProgramTableHeadLength = 2;
inline constexpr size_t kWriteBufferTableHeadLength = 7;
inline constexpr size_t kProgramBufferTableHeadLength = 4;
inline constexpr size_t kCyclePairLength = 4;
inline constexpr size_t kStatusLength = 4;
inline constexpr size_t kStatusReplyLength = 4;
inline constexpr size_t kSerialSetupLength = 7;
inline constexpr size_t kSerialSetupReplyLength = 5;

// Fields of the requests and replies, by the offset of their first byte. Every
// request starts with its code, which a refusing reply replaces.
struct RequestLayout {
    static constexpr size_t kCode = 0;
};
struct HandshakeLayout : RequestLayout {
    static constexpr size_t kEntry = 1;
    static constexpr size_t kChipType = 3;
};
struct StatusLayout : RequestLayout {
    static constexpr size_t kOutcome = 1;
};
// Also A2's pack header and C1's chunk header: code, address, length, sum.
struct A1HeaderLayout : RequestLayout {
    static constexpr size_t kAddress = 1;
    static constexpr size_t kPacketLength = 5;
    static constexpr size_t kPacketSum = 7;
};
struct PackHeaderLayout : RequestLayout {
    static constexpr size_t kAddress = 1;
    static constexpr size_t kWords = 5;
    static constexpr size_t kSum = 7;
};
struct ChunkHeaderLayout : RequestLayout {
    static constexpr size_t kAddress = 1;
    static constexpr size_t kChunkLength = 5;
    static constexpr size_t kSum = 9;
    static constexpr size_t kEchoed = 9;  // the header's bytes the reply gives back
};
struct BusCycleLayout : RequestLayout {
    static constexpr size_t kAddress = 1;
    static constexpr size_t kData = 5;
};
struct SerialSetupLayout : RequestLayout {
    static constexpr size_t kSpiNumber = 1;
    static constexpr size_t kChipSelect = 2;
    static constexpr size_t kLineMode = 3;
    static constexpr size_t kSectorSize = 4;  // bits 0-23
};
struct SerialSetupReplyLayout {
    static constexpr size_t kStatus = 0;
    static constexpr size_t kCapacity = 1;
};
// A C1 sector erase, and the erase check of both families.
struct SectorEraseLayout : RequestLayout {
    static constexpr size_t kAddress = 1;
};
struct EraseCheckLayout : RequestLayout {
    static constexpr size_t kAddress = 1;
};
struct EraseCheckReplyLayout : RequestLayout {
    static constexpr size_t kWord = 5;
};
// A1's checksum asks for a start and a byte count, A2's for an address and a
// word count, C1's for an address and a byte count: the same places.
struct SectorChecksumLayout : RequestLayout {
    static constexpr size_t kAddress = 1;
    static constexpr size_t kCount = 5;
};
struct ChecksumReplyLayout : RequestLayout {
    static constexpr size_t kSum = 9;  // the request's first bytes come back before it
};

inline constexpr uint8_t kC1ChipType = 3;
inline constexpr uint32_t kC1MaxChunkLength = 8192;

inline constexpr uint8_t kRunSucceeded = 0x00;
inline constexpr uint8_t kRunFailed = 0x01;

// The device's sums: bytes, and little-endian words (an odd last byte is no word).
inline uint16_t SumOfBytes(std::span<const uint8_t> bytes)
{
    return static_cast<uint16_t>(std::accumulate(bytes.begin(), bytes.end(), 0u));
}

inline uint16_t SumOfWords(std::span<const uint8_t> bytes)
{
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        sum = static_cast<uint16_t>(sum + wire::GetU16(&bytes[i]));
    return sum;
}

} // namespace tavro::sim::fw
