#pragma once
// The A2 requests: the bus write cycles of an erase, the three cycle tables
// that tell the boot firmware how to program a word or a buffer, and the pack
// header in front of each pack of data. Addresses are 16-bit word addresses.

#include "protocol/BootFirmware.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tavro::boot {

// Bus write cycle: code, address, data. The seven bytes of its reply are
// received but never looked at.
struct BusCycleLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kAddress = 1;
    static constexpr size_t kData = 5;
    static constexpr size_t kLength = 7;
};
static_assert(BusCycleLayout::kLength == kBusCycleLength);
static_assert(BusCycleLayout::kData + 2 == BusCycleLayout::kLength);

std::array<uint8_t, kBusCycleLength> EncodeBusCycle(uint32_t address, uint16_t data);

// The cycle tables: a head, then one pair per cycle, address before data, each
// the low 16 bits of its configured value. The head carries the cycle count
// doubled, in one byte. The device echoes a table it took.
struct CyclePairLayout {
    static constexpr size_t kAddress = 0;
    static constexpr size_t kData = 2;
    static constexpr size_t kLength = 4;
};
static_assert(CyclePairLayout::kLength == kCyclePairLength);

struct ProgramTableLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kDoubledCycles = 1;
    static constexpr size_t kPairs = 2;
};
static_assert(ProgramTableLayout::kPairs == kProgramTableHeadLength);

struct WriteBufferTableLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kDoubledCycles = 1;
    static constexpr size_t kCount = 2;
    static constexpr size_t kPa1 = 3;
    static constexpr size_t kPa2 = 4;
    static constexpr size_t kSa1 = 5;
    static constexpr size_t kSa2 = 6;
    static constexpr size_t kPairs = 7;
};
static_assert(WriteBufferTableLayout::kPairs == kWriteBufferTableHeadLength);

struct ProgramBufferTableLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kDoubledCycles = 1;
    static constexpr size_t kSa1 = 2;
    static constexpr size_t kSa2 = 3;
    static constexpr size_t kPairs = 4;
};
static_assert(ProgramBufferTableLayout::kPairs == kProgramBufferTableHeadLength);

// The cycles of one table as configured. Only as many pairs are sent as both
// lists have entries; the configuration check makes them agree with `count`.
struct CycleList {
    uint32_t count = 0;
    std::span<const uint32_t> addrs;
    std::span<const uint32_t> data;
};

// The head bytes of the write-buffer table besides its cycle count; each is
// sent as its low byte.
struct WriteBufferHead {
    uint32_t count = 0;
    uint32_t pa1 = 0;
    uint32_t pa2 = 0;
    uint32_t sa1 = 0;
    uint32_t sa2 = 0;
};

std::vector<uint8_t> EncodeProgramTable(const CycleList& cycles);
std::vector<uint8_t> EncodeWriteBufferTable(const WriteBufferHead& head, const CycleList& cycles);
std::vector<uint8_t> EncodeProgramBufferTable(uint32_t sa1, uint32_t sa2, const CycleList& cycles);

// Pack header: code, start word address, word count, WordSum of the pack, three
// bytes without meaning (zero). The device echoes it; only the first nine bytes
// of the echo are compared. The pack's bytes follow as one message, answered
// by kDataAccepted (or a refusal) and, once written, by kWriteEnded.
struct PackHeaderLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kAddress = 1;
    static constexpr size_t kWords = 5;
    static constexpr size_t kSum = 7;
    static constexpr size_t kEchoed = 9;
    static constexpr size_t kLength = 12;
};
static_assert(PackHeaderLayout::kLength == kHeaderLength);
static_assert(PackHeaderLayout::kSum + 2 == PackHeaderLayout::kEchoed);
static_assert(PackHeaderLayout::kEchoed <= kHeaderReplyLength);

std::array<uint8_t, kHeaderLength> EncodePackHeader(uint32_t address, uint16_t words, uint16_t sum);
bool EchoesPackHeader(std::span<const uint8_t, kHeaderLength> header,
                      std::span<const uint8_t, kHeaderReplyLength> echo);

} // namespace tavro::boot
