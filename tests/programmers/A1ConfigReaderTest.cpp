// The A1 configuration reader on text held in memory: the profile rules the
// keys are found by, the order in which refused keys are reported, and the
// capacity limit the configuration gives the transfer.

#include "programmers/A1Config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavro {
namespace {

struct Expected {
    uint32_t chipType;
    uint32_t chipSize;
    uint32_t startAddress;
    uint32_t packetLength;
    uint32_t timeOver;
};

struct ReaderCase {
    const char* name;
    std::string text;
    std::vector<std::string> diagnostics;  // empty: accepted
    Expected values;                       // also checked when refused: the keys read so far
};

const std::string kChip = "[Chip Info]\nChip Name=block writer\nChip Type=2\nChip Size=512K\n";

std::vector<ReaderCase> ReaderCases()
{
    return {
        {"no text at all", "", {}, {0, 0, 0, 0x10000, 0}},
        // Checks follow each key in reading order, so a bad data length is
        // reported before a bad time over.
        {"data length not a multiple before time over",
         kChip + "[Transmission Info]\nChip Name=0\nData Length=100\nTime Over=1s\n",
         {kA1DataLengthNotMultiple},
         {2, 524288, 0, 100, 0}},
        {"a data length above a packet is left to the transfer",
         kChip + "[Transmission Info]\nChip Name=0\nData Length=128K\nTime Over=1s\n",
         {kA1TimeOverNotDecimal},
         {2, 524288, 0, 131072, 0}},
        {"keys after a refused one keep their defaults",
         "[Chip Info]\nChip Type=2\nChip Size=0x10\n[Transmission Info]\nChip Name=0x10\nData Length=64\nTime Over=9\n",
         {kA1ChipSizeInvalid},
         {2, 0, 0, 0x10000, 0}},
        // Found as the profile reader finds them.
        {"quoted values", "[Chip Info]\nChip Size=\"1M\"\n[Transmission Info]\nChip Name='10H'\n", {},
         {0, 1048576, 16, 0x10000, 0}},
        {"first section of a name and first key in it",
         "[Chip Info]\nChip Type=2\nChip Type=3\n[Transmission Info]\nData Length=64\n[Chip Info]\nChip Size=1K\n", {},
         {2, 0, 0, 64, 0}},
        {"key without equals sign reads as missing", "[Chip Info]\nChip Size\nChip Type=7\n", {},
         {7, 0, 0, 0x10000, 0}},
        {"byte order mark, comments and CR line ends",
         "\xEF\xBB\xBF[Chip Info]\r\n;Chip Type=9\r\nChip Type=4\r\n[Transmission Info]\r\nChip Name=0x2000\r\n", {},
         {4, 0, 0x2000, 0x10000, 0}},
        {"lower-case hexadecimal is upper-cased first", "[Transmission Info]\nChip Name=0x1f\n", {},
         {0, 0, 31, 0x10000, 0}},
        {"blank inside a size", "[Chip Info]\nChip Size=512 K\n", {kA1ChipSizeInvalid}, {0, 0, 0, 0x10000, 0}},
        // Too large for 32 bits: refused, never cut to another chip type.
        {"chip type beyond 32 bits", "[Chip Info]\nChip Type=4294967297\n", {kA1ChipTypeNotDecimal},
         {0, 0, 0, 0x10000, 0}},
        {"largest chip type", "[Chip Info]\nChip Type=4294967295\n", {}, {0xFFFFFFFF, 0, 0, 0x10000, 0}},
        {"time over beyond 32 bits", "[Transmission Info]\nTime Over=99999999999\n", {kA1TimeOverNotDecimal},
         {0, 0, 0, 0x10000, 0}},
    };
}

TEST(A1ConfigReader, ReadsKeysInOrderAndReportsTheFirstRefusal)
{
    for (const ReaderCase& c : ReaderCases()) {
        SCOPED_TRACE(c.name);
        ConfigDiagnostics diagnostics;
        const auto config = ReadA1Config(c.text, diagnostics);
        EXPECT_EQ(diagnostics, c.diagnostics);
        EXPECT_EQ(config.m_chipType, c.values.chipType);
        EXPECT_EQ(config.m_chipSize, c.values.chipSize);
        EXPECT_EQ(config.m_startAddress, c.values.startAddress);
        EXPECT_EQ(config.m_packetLength, c.values.packetLength);
        EXPECT_EQ(config.m_timeOver, c.values.timeOver);
    }
}

TEST(A1ConfigReader, CapacityKeepsTwiceTheStartAddressWithoutWrapping)
{
    struct Case {
        uint32_t chipSize;
        uint32_t startAddress;
        int64_t capacity;
    };
    const std::vector<Case> cases = {
        {524288, 0x10000, 524288 - 2 * 65536},
        {0, 0, 0},
        {0x100000, 0x80000000, 0x100000 - 2 * int64_t{0x80000000}},
        {0xFFF00000, 0xFFFFFFFF, int64_t{0xFFF00000} - 2 * int64_t{0xFFFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.startAddress);
        tavro::A1Config config;
        config.m_chipSize = c.chipSize;
        config.m_startAddress = c.startAddress;
        EXPECT_EQ(A1Capacity(config), c.capacity);
    }
}

} // namespace
} // namespace tavro
