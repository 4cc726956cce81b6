#pragma once
// The two requests the A2 and C1 programmers both send about a sector: the
// erase check that reads one word back, and the checksum over what was
// written. Their layouts are the same for both families.

#include "protocol/BootFirmware.h"
#include "protocol/ChecksumReply.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro::boot {

// Erase check: code, sector address. The reply carries the word read at the
// sector, which the host compares with its erased value; its first five bytes
// say nothing the host uses.
struct EraseCheckLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kAddress = 1;
    static constexpr size_t kLength = 5;
};
static_assert(EraseCheckLayout::kLength == kEraseCheckLength);
static_assert(EraseCheckLayout::kAddress + 4 == EraseCheckLayout::kLength);

struct EraseCheckReplyLayout {
    static constexpr size_t kWord = 5;
    static constexpr size_t kLength = 7;
};
static_assert(EraseCheckReplyLayout::kLength == kEraseCheckReplyLength);
static_assert(EraseCheckReplyLayout::kWord + 2 == EraseCheckReplyLayout::kLength);

std::array<uint8_t, kEraseCheckLength> EncodeEraseCheck(uint32_t sectorAddress);
uint16_t DecodeErasedWord(std::span<const uint8_t, kEraseCheckReplyLength> reply);

// Sector checksum: code, sector address, the count it covers (words for A2,
// bytes for C1), a byte of zero. The reply ends with the instrument's sum.
struct SectorChecksumLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kAddress = 1;
    static constexpr size_t kCount = 5;
    static constexpr size_t kLength = 10;
};
static_assert(SectorChecksumLayout::kLength == kA2ChecksumLength);
static_assert(SectorChecksumLayout::kLength == kC1ChecksumLength);
static_assert(SectorChecksumLayout::kCount + 4 < SectorChecksumLayout::kLength);

std::array<uint8_t, kA2ChecksumLength> EncodeSectorChecksum(uint32_t sectorAddress, uint32_t count);

} // namespace tavro::boot
