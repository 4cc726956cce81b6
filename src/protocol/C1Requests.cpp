/*
 * Builds the C1 requests as fixed-size byte arrays and reads two replies, the capacity after a
 * serial setup and the echo of a chunk header. The functions keep no state and send nothing; the
 * caller moves the bytes and supplies each chunk's sum.
 */
#include "protocol/C1Requests.h"

#include "common/Wire.h"

#include <algorithm>

namespace tavro::boot {

std::array<uint8_t, kSerialSetupLength> EncodeSerialSetup(const SerialSetup& setup)
{
    std::array<uint8_t, kSerialSetupLength> request{};
    request[SerialSetupLayout::kCode] = kSerialSetup;
    request[SerialSetupLayout::kSpiNumber] = static_cast<uint8_t>(setup.spiNumber);
    request[SerialSetupLayout::kChipSelect] = static_cast<uint8_t>(setup.chipSelect);
    request[SerialSetupLayout::kLineMode] = static_cast<uint8_t>(setup.lineMode);
    // Low byte first and three bytes only: 0x011000 goes out as 00 10 01. Bits 24-31 are dropped,
    // so a size must stay below 0x1000000 to arrive whole.
    for (size_t k = 0; k < 3; ++k)
        request[SerialSetupLayout::kSectorSize + k] = static_cast<uint8_t>(setup.sectorSize >> (8 * k));
    return request;
}

uint32_t DecodeSetupCapacity(std::span<const uint8_t, kSerialSetupReplyLength> reply)
{
    return wire::GetU32(&reply[SerialSetupReplyLayout::kCapacity]);
}

std::array<uint8_t, kSectorEraseLength> EncodeSectorErase(uint32_t sectorAddress)
{
    std::array<uint8_t, kSectorEraseLength> request{};
    request[SectorEraseLayout::kCode] = kSectorErase;
    wire::PutU32(&request[SectorEraseLayout::kAddress], sectorAddress);
    return request;
}

std::array<uint8_t, kHeaderLength> EncodeChunkHeader(uint32_t address, uint32_t length, uint16_t sum)
{
    std::array<uint8_t, kHeaderLength> header{};
    header[ChunkHeaderLayout::kCode] = kHeader;
    wire::PutU32(&header[ChunkHeaderLayout::kAddress], address);
    wire::PutU32(&header[ChunkHeaderLayout::kChunkLength], length);
    wire::PutU16(&header[ChunkHeaderLayout::kSum], sum);
    return header;
}

bool EchoesChunkHeader(std::span<const uint8_t, kHeaderLength> header,
                       std::span<const uint8_t, kHeaderReplyLength> echo)
{
    // Covers bytes 0-8, which hold code, address and length; the sum starts at byte 9, so a
    // difference there still returns true.
    return std::equal(header.begin(), header.begin() + ChunkHeaderLayout::kEchoed, echo.begin());
}

} // namespace tavro::boot
