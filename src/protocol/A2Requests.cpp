/*
 * Encodes the A2 bus cycle, three cycle tables and the packet header, and checks that header's
 * echo. The table encoders share TableWithHead, which sizes the table, writes the common head and
 * appends the address and data pairs; two of them then fill in the rest of their own head.
 */
#include "protocol/A2Requests.h"

#include "common/Wire.h"

#include <algorithm>

namespace tavro::boot {

namespace {

// Every table opens alike, with its code and the doubled cycle count, so one
// helper writes the head of all three.
static_assert(WriteBufferTableLayout::kCode == ProgramTableLayout::kCode &&
              WriteBufferTableLayout::kDoubledCycles == ProgramTableLayout::kDoubledCycles);
// TableWithHead writes through ProgramTableLayout for all tables, so a layout that moved either
// field must fail the build instead of sending misplaced bytes.
static_assert(ProgramBufferTableLayout::kCode == ProgramTableLayout::kCode &&
              ProgramBufferTableLayout::kDoubledCycles == ProgramTableLayout::kDoubledCycles);

std::vector<uint8_t> TableWithHead(size_t headLength, uint8_t code, const CycleList& cycles)
{
    // The shorter list sets the number of pairs, so neither is read past its end: three addresses
    // with two data words give two pairs.
    const size_t pairs = std::min(cycles.addrs.size(), cycles.data.size());
    std::vector<uint8_t> table(headLength + pairs * CyclePairLayout::kLength);
    table[ProgramTableLayout::kCode] = code;
    // Taken from cycles.count, not from the pairs written, so whoever fills the list must keep
    // them in step. One byte holds at most 127 cycles, sent as 254; 128 would wrap to 0.
    table[ProgramTableLayout::kDoubledCycles] = static_cast<uint8_t>(2 * cycles.count);
    for (size_t k = 0; k < pairs; ++k) {
        uint8_t* pair = &table[headLength + k * CyclePairLayout::kLength];
        wire::PutU16(pair + CyclePairLayout::kAddress, static_cast<uint16_t>(cycles.addrs[k]));
        wire::PutU16(pair + CyclePairLayout::kData, static_cast<uint16_t>(cycles.data[k]));
    }
    return table;
}

} // namespace

std::array<uint8_t, kBusCycleLength> EncodeBusCycle(uint32_t address, uint16_t data)
{
    std::array<uint8_t, kBusCycleLength> request{};
    request[BusCycleLayout::kCode] = kBusCycle;
    wire::PutU32(&request[BusCycleLayout::kAddress], address);
    wire::PutU16(&request[BusCycleLayout::kData], data);
    return request;
}

std::vector<uint8_t> EncodeProgramTable(const CycleList& cycles)
{
    return TableWithHead(ProgramTableLayout::kPairs, kProgramTable, cycles);
}

std::vector<uint8_t> EncodeWriteBufferTable(const WriteBufferHead& head, const CycleList& cycles)
{
    // The table must exist at full size before the head bytes below are stored by index.
    std::vector<uint8_t> table = TableWithHead(WriteBufferTableLayout::kPairs, kWriteBufferTable, cycles);
    table[WriteBufferTableLayout::kCount] = static_cast<uint8_t>(head.count);
    table[WriteBufferTableLayout::kPa1] = static_cast<uint8_t>(head.pa1);
    table[WriteBufferTableLayout::kPa2] = static_cast<uint8_t>(head.pa2);
    table[WriteBufferTableLayout::kSa1] = static_cast<uint8_t>(head.sa1);
    table[WriteBufferTableLayout::kSa2] = static_cast<uint8_t>(head.sa2);
    return table;
}

std::vector<uint8_t> EncodeProgramBufferTable(uint32_t sa1, uint32_t sa2, const CycleList& cycles)
{
    std::vector<uint8_t> table = TableWithHead(ProgramBufferTableLayout::kPairs, kProgramBufferTable, cycles);
    // Only the low byte is sent: 0x1AA would go out as 0xAA.
    table[ProgramBufferTableLayout::kSa1] = static_cast<uint8_t>(sa1);
    table[ProgramBufferTableLayout::kSa2] = static_cast<uint8_t>(sa2);
    return table;
}

std::array<uint8_t, kHeaderLength> EncodePackHeader(uint32_t address, uint16_t words, uint16_t sum)
{
    std::array<uint8_t, kHeaderLength> header{};
    header[PackHeaderLayout::kCode] = kHeader;
    wire::PutU32(&header[PackHeaderLayout::kAddress], address);
    wire::PutU16(&header[PackHeaderLayout::kWords], words);
    wire::PutU16(&header[PackHeaderLayout::kSum], sum);
    return header;
}

bool EchoesPackHeader(std::span<const uint8_t, kHeaderLength> header,
                      std::span<const uint8_t, kHeaderReplyLength> echo)
{
    // Only the first kEchoed bytes count; the rest of the reply may differ. The spans' fixed
    // lengths stand in for a size check.
    return std::equal(header.begin(), header.begin() + PackHeaderLayout::kEchoed, echo.begin());
}

} // namespace tavro::boot
