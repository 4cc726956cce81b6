#pragma once
// The C1 requests: the serial-flash setup that tells the boot firmware how the
// flash is attached and learns its capacity, the sector erase, and the chunk
// header in front of each chunk of data. Addresses are byte addresses.

#include "protocol/BootFirmware.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro::boot {

// Serial setup: code, SPI number, chip select, line mode (each its low byte),
// the sector size in three bytes. Answered like the handshake, kAccepted
// first, followed by the flash capacity in bytes.
struct SerialSetupLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kSpiNumber = 1;
    static constexpr size_t kChipSelect = 2;
    static constexpr size_t kLineMode = 3;
    static constexpr size_t kSectorSize = 4;  // bits 0-23
    static constexpr size_t kLength = 7;
};
static_assert(SerialSetupLayout::kLength == kSerialSetupLength);
static_assert(SerialSetupLayout::kSectorSize + 3 == SerialSetupLayout::kLength);

struct SerialSetupReplyLayout {
    static constexpr size_t kStatus = 0;
    static constexpr size_t kCapacity = 1;
    static constexpr size_t kLength = 5;
};
static_assert(SerialSetupReplyLayout::kLength == kSerialSetupReplyLength);
static_assert(SerialSetupReplyLayout::kCapacity + 4 == SerialSetupReplyLayout::kLength);

struct SerialSetup {
    uint32_t spiNumber = 0;
    uint32_t chipSelect = 0;
    uint32_t lineMode = 0;
    uint32_t sectorSize = 0;
};

std::array<uint8_t, kSerialSetupLength> EncodeSerialSetup(const SerialSetup& setup);
uint32_t DecodeSetupCapacity(std::span<const uint8_t, kSerialSetupReplyLength> reply);

// Sector erase: code, sector address. Its five-byte reply is received but says
// nothing the erase check does not.
struct SectorEraseLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kAddress = 1;
    static constexpr size_t kLength = 5;
};
static_assert(SectorEraseLayout::kLength == kSectorEraseLength);
static_assert(SectorEraseLayout::kAddress + 4 == SectorEraseLayout::kLength);

std::array<uint8_t, kSectorEraseLength> EncodeSectorErase(uint32_t sectorAddress);

// Chunk header: code, chunk address, chunk length, ByteSum16 of the chunk, one
// reserved byte (zero). The device echoes it; only the first nine bytes of the
// echo are compared. The chunk's bytes follow as one message, answered by
// kDataAccepted once written.
struct ChunkHeaderLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kAddress = 1;
    static constexpr size_t kChunkLength = 5;
    static constexpr size_t kSum = 9;
    static constexpr size_t kEchoed = 9;
    static constexpr size_t kReserved = 11;
    static constexpr size_t kLength = 12;
};
static_assert(ChunkHeaderLayout::kLength == kHeaderLength);
static_assert(ChunkHeaderLayout::kChunkLength + 4 == ChunkHeaderLayout::kSum);
static_assert(ChunkHeaderLayout::kSum + 2 == ChunkHeaderLayout::kReserved);
static_assert(ChunkHeaderLayout::kEchoed <= kHeaderReplyLength);

std::array<uint8_t, kHeaderLength> EncodeChunkHeader(uint32_t address, uint32_t length, uint16_t sum);
bool EchoesChunkHeader(std::span<const uint8_t, kHeaderLength> header,
                       std::span<const uint8_t, kHeaderReplyLength> echo);

} // namespace tavro::boot
