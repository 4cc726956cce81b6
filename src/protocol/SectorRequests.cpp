/*
 * Encodes the erase check and sector checksum requests and picks the word out of the erase check
 * reply; nothing is sent or compared here.
 */
#include "protocol/SectorRequests.h"

#include "common/Wire.h"

namespace tavro::boot {

std::array<uint8_t, kEraseCheckLength> EncodeEraseCheck(uint32_t sectorAddress)
{
    std::array<uint8_t, kEraseCheckLength> request{};
    request[EraseCheckLayout::kCode] = kEraseCheck;
    wire::PutU32(&request[EraseCheckLayout::kAddress], sectorAddress);
    return request;
}

uint16_t DecodeErasedWord(std::span<const uint8_t, kEraseCheckReplyLength> reply)
{
    return wire::GetU16(&reply[EraseCheckReplyLayout::kWord]);
}

std::array<uint8_t, kA2ChecksumLength> EncodeSectorChecksum(uint32_t sectorAddress, uint32_t count)
{
    // Address fills bytes 1-4 and count bytes 5-8; byte 9 is not written below, so this zeroing
    // supplies it.
    std::array<uint8_t, kA2ChecksumLength> request{};
    request[SectorChecksumLayout::kCode] = kChecksum;
    wire::PutU32(&request[SectorChecksumLayout::kAddress], sectorAddress);
    wire::PutU32(&request[SectorChecksumLayout::kCount], count);
    return request;
}

} // namespace tavro::boot
