#pragma once
// The instrument's boot-firmware interface as the host speaks it: request
// codes, status bytes and lengths. The virtual instrument keeps its own copy
// (sim/BootCodes.h) so that a wrong code here shows up in the tests.

#include <cstddef>
#include <cstdint>

namespace tavro::boot {

// Two-byte entry code of the handshake; both sides must share it.
inline constexpr uint8_t kEntryCode[2] = {0x5A, 0xA5};

// Request codes (first byte of a host message).
inline constexpr uint8_t kHandshake = 0x01;
inline constexpr uint8_t kBusCycle = 0x02;       // A2: bus write cycle
inline constexpr uint8_t kSectorErase = 0x02;    // C1: sector erase
inline constexpr uint8_t kEraseCheck = 0x03;
inline constexpr uint8_t kProgramTable = 0x04;   // A2
inline constexpr uint8_t kWriteBufferTable = 0x05;  // A2
inline constexpr uint8_t kProgramBufferTable = 0x06;  // A2
inline constexpr uint8_t kHeader = 0x07;         // pack, chunk or packet header
inline constexpr uint8_t kChecksum = 0x08;
inline constexpr uint8_t kStatus = 0x09;         // after the last part
inline constexpr uint8_t kSerialSetup = 0x0B;    // C1

// Status bytes.
inline constexpr uint8_t kAccepted = 0xF1;
inline constexpr uint8_t kDataAccepted = 0xF4;
inline constexpr uint8_t kWriteEnded = 0xD4;
// What the boot firmware answers instead (never examined by the host).
inline constexpr uint8_t kRefused = 0xE1;
inline constexpr uint8_t kDataRefused = 0xE4;

// Request and reply lengths.
inline constexpr size_t kHandshakeLength = 4;
inline constexpr size_t kHandshakeReplyLength = 1;
inline constexpr size_t kBusCycleLength = 7;
inline constexpr size_t kBusCycleReplyLength = 7;
inline constexpr size_t kSectorEraseLength = 5;
inline constexpr size_t kSectorEraseReplyLength = 5;
inline constexpr size_t kEraseCheckLength = 5;
inline constexpr size_t kEraseCheckReplyLength = 7;  // bytes 5-6: the word read
inline constexpr size_t kHeaderLength = 12;
inline constexpr size_t kHeaderReplyLength = 12;
inline constexpr size_t kStatusByteLength = 1;       // 0xF4 / 0xD4 replies
inline constexpr size_t kA2ChecksumLength = 10;
// A2 cycle tables: a fixed head, then 4-byte address/data pairs.
inline constexpr size_t kProgramTableHeadLength = 2;
inline constexpr size_t kWriteBufferTableHeadLength = 7;
inline constexpr size_t kProgramBufferTableHeadLength = 4;
inline constexpr size_t kCyclePairLength = 4;
inline constexpr size_t kA1ChecksumLength = 11;
inline constexpr size_t kChecksumReplyLength = 11;   // bytes 9-10: the device's sum
inline constexpr size_t kStatusLength = 4;
inline constexpr size_t kStatusReplyLength = 4;
inline constexpr size_t kSerialSetupReplyLength = 5; // 0xF1, capacity (32-bit)

// C1 serial flash.
inline constexpr uint8_t kC1ChipType = 3;
inline constexpr size_t kSerialSetupLength = 7;      // 0x0B, spi, cs, line mode, sector size (24-bit)
inline constexpr size_t kC1ChecksumLength = 10;
inline constexpr uint32_t kC1MaxChunkLength = 8192;

// Status carried by the 09 command.
inline constexpr uint8_t kRunSucceeded = 0x00;
inline constexpr uint8_t kRunFailed = 0x01;

} // namespace tavro::boot
