// The virtual A2 boot firmware on its own: what it does with requests the
// programmer never sends wrong, so that the programmer's tests can trust it.

#include "common/Wire.h"
#include "sim/A2Firmware.h"
#include "protocol/A2Requests.h"
#include "protocol/BootFirmware.h"
#include "protocol/ChecksumReply.h"
#include "protocol/SectorRequests.h"

#include <gtest/gtest.h>

namespace tavro::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A request for one write cycle on the flash bus. Erase sends six of these in a row.
Bytes Cycle(uint32_t address, uint16_t data)
{
    using Fields = boot::BusCycleLayout;
    Bytes m(boot::kBusCycleLength);
    m[Fields::kCode] = boot::kBusCycle;
    wire::PutU32(&m[Fields::kAddress], address);
    wire::PutU16(&m[Fields::kData], data);
    return m;
}

// A request to read one word back; ReadWord takes the word from the reply.
Bytes EraseCheck(uint32_t address)
{
    using Fields = boot::EraseCheckLayout;
    Bytes m(boot::kEraseCheckLength);
    m[Fields::kCode] = boot::kEraseCheck;
    wire::PutU32(&m[Fields::kAddress], address);
    return m;
}

// Announces a pack. The length counts 16-bit words, so four bytes of data are 2, and the sum is
// that of those words. Bytes without a field here stay 0.
Bytes Header(uint32_t address, uint16_t words, uint16_t sum)
{
    using Fields = boot::PackHeaderLayout;
    Bytes m(boot::kHeaderLength, 0);
    m[Fields::kCode] = boot::kHeader;
    wire::PutU32(&m[Fields::kAddress], address);
    wire::PutU16(&m[Fields::kWords], words);
    wire::PutU16(&m[Fields::kSum], sum);
    return m;
}

// Drives the firmware directly, without USB or a clock: time is whatever the test passes along
// with each request.
class A2FirmwareTest : public ::testing::Test {
protected:
    A2FirmwareTest()
    {
        A2FirmwareOptions options;
        // Addresses count words, so sector 0x800 begins at byte 0x1000 of the flash.
        options.sectorAddrs = {0x0000, 0x0800};
        options.endAddress = 0x1000;
        options.eraseDurationMs = 500;
        firmware = MakeA2Firmware(options);
    }

    Handled Send(const Bytes& m, uint64_t now = 0) { return firmware->Handle(m, now); }
    // Sends the usual sector erase sequence of NOR flash: five unlock cycles, then 0x30 at the
    // sector itself. The offset shifts only the unlock addresses, which spoils the sequence while
    // the last cycle stays right.
    void Erase(uint32_t sector, uint64_t now = 0, uint32_t unlockOffset = 0)
    {
        const std::pair<uint32_t, uint16_t> unlock[] = {{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80},
                                                        {0x555, 0xAA}, {0x2AA, 0x55}};
        for (const auto& [address, data] : unlock)
            Send(Cycle(sector + address + unlockOffset, data), now);
        Send(Cycle(sector, 0x30), now);
    }
    // Uses at() so that a missing or short reply throws instead of reading past the end.
    uint16_t ReadWord(uint32_t address, uint64_t now)
    {
        const Handled h = Send(EraseCheck(address), now);
        return wire::GetU16(&h.replies.at(0).bytes.at(5));
    }

    std::unique_ptr<Firmware> firmware;
};

TEST_F(A2FirmwareTest, EraseTakesItsTimeAndNeedsTheWholeSequence)
{
    EXPECT_EQ(ReadWord(0x800, 0), 0x0000);  // the old content
    Erase(0x800, 100, /*unlockOffset=*/1);   // a wrong unlock address: nothing happens
    // 600 ms after the spoiled sequence, longer than an erase takes, the old content is still
    // there.
    EXPECT_EQ(ReadWord(0x800, 700), 0x0000);

    Erase(0x800, 1000);
    const uint16_t busy1 = ReadWord(0x800, 1200);
    const uint16_t busy2 = ReadWord(0x800, 1220);
    EXPECT_NE(busy1, 0xFFFF);
    EXPECT_NE(busy1, busy2);  // the toggle bit of a busy part
    Erase(0x800, 1400);       // ignored while busy: the erase still ends at 1500
    // Started at 1000, the erase ends 500 ms later. Had the second sequence counted, the sector
    // would be busy until 1900.
    EXPECT_EQ(ReadWord(0x800, 1500), 0xFFFF);
    EXPECT_EQ(firmware->Flash().Bytes()[0], 0x00);  // the other sector is untouched
    // Byte 0x1000 is the first of the erased sector, word address 0x800.
    EXPECT_EQ(firmware->Flash().Bytes()[0x1000], 0xFF);
}

// The cases share one firmware, so their order matters: the first needs a firmware without a
// table, and the table sent later stays in force.
TEST_F(A2FirmwareTest, PacksAreRefusedWithoutTablesOrWithAWrongSum)
{
    // Done at 500, so the requests at 600 find the sector erased.
    Erase(0x800, 0);
    const Bytes data = {0x34, 0x12, 0x78, 0x56};
    // The words are sent low byte first, so the data reads as 0x1234 and 0x5678, with the sum
    // 0x68AC.
    const uint16_t sum = 0x1234 + 0x5678;
    struct Case {
        const char* name;
        bool table;
        uint16_t sum;
        Bytes replies;
    };
    const std::vector<Case> cases = {
        {"no table yet", false, sum, {boot::kDataRefused}},
        {"wrong sum", true, static_cast<uint16_t>(sum + 1), {boot::kDataRefused}},
        {"accepted", true, sum, {boot::kDataAccepted, boot::kWriteEnded}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // After the 2 come two words, low byte first: 0x0555 and 0x00A0.
        if (c.table)
            Send({boot::kProgramTable, 2, 0x55, 0x05, 0xA0, 0x00}, 600);
        // The header is echoed even when the pack will be refused; the verdict comes only after
        // the data.
        const Handled echo = Send(Header(0x800, 2, c.sum), 600);
        EXPECT_EQ(echo.kind, "a2.pack_header");
        EXPECT_EQ(echo.replies.at(0).bytes, Header(0x800, 2, c.sum));
        const Handled h = Send(data, 600);
        EXPECT_EQ(h.kind, "a2.pack_data");
        Bytes statuses;
        for (const Reply& r : h.replies)
            statuses.push_back(r.bytes.at(0));
        EXPECT_EQ(statuses, c.replies);
    }
    const auto flash = firmware->Flash().Bytes();
    EXPECT_EQ(Bytes(flash.begin() + 0x1000, flash.begin() + 0x1004), data);
}

TEST_F(A2FirmwareTest, PackDataThatLooksLikeAHandshakeStillGoesToThePack)
{
    Erase(0x0, 0);
    // An empty table is still a table: the pack below is accepted.
    Send({boot::kProgramTable, 0}, 600);
    // The first bytes are those of a real handshake, so a firmware that went by the code byte
    // alone would answer it as one.
    const Bytes data = {boot::kHandshake, boot::kEntryCode[0], boot::kEntryCode[1], 0x01};
    Send(Header(0x0, 2, static_cast<uint16_t>(wire::GetU16(&data[0]) + wire::GetU16(&data[2]))), 600);
    EXPECT_TRUE(firmware->ExpectsData(600));
    // Accepted and write ended make two replies, after which the firmware takes requests again.
    EXPECT_EQ(Send(data, 600).replies.size(), 2u);
    EXPECT_FALSE(firmware->ExpectsData(600));
}

TEST_F(A2FirmwareTest, ChecksumIsTheWordSumOfTheFlash)
{
    using Fields = boot::SectorChecksumLayout;
    constexpr size_t kSum = boot::ChecksumReplyLayout::kSum;
    Bytes request(boot::kA2ChecksumLength, 0);
    request[Fields::kCode] = boot::kChecksum;
    wire::PutU32(&request[Fields::kAddress], 0x800);
    // The count is in words, so 0x800 covers the whole sector.
    wire::PutU32(&request[Fields::kCount], 0x800);
    Erase(0x800, 0);
    const Handled h = Send(request, 600);
    ASSERT_EQ(h.replies.at(0).bytes.size(), boot::kChecksumReplyLength);
    // The reply repeats the request up to the place of the sum.
    EXPECT_EQ(Bytes(h.replies[0].bytes.begin(), h.replies[0].bytes.begin() + kSum),
              Bytes(request.begin(), request.begin() + kSum));
    // Every erased word is 0xFFFF, and the sum keeps its low 16 bits: 0x800 * 0xFFFF leaves
    // 0xF800.
    EXPECT_EQ(wire::GetU16(&h.replies[0].bytes[kSum]), static_cast<uint16_t>(0x800 * 0xFFFF));
}

} // namespace
} // namespace tavro::sim
