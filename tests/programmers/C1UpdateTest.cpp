// C1 updates against the in-process virtual instrument, in virtual time: where
// the data lands, the requests' layout and the greeting's budgets.

#include "programmers/C1TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavro::test {
namespace {

// One row of the layout table. The destinations stand in sending order, one for each sector the
// data starts, and the span is the end of the last of them.
struct LayoutCase {
    const char* name;
    // An entry counts only when it equals the start of a sector: with sectors of 0x10000, the
    // entry 0x8000 keeps nothing free.
    std::vector<uint32_t> reserved;
    uint32_t sectorSize;
    uint32_t dataLength;
    std::vector<uint32_t> destinations;  // flash address of each data sector
    uint32_t span;                       // the capacity the data needs
};

// Each row runs twice, on a flash one byte too small and on one that just fits, so the capacity
// limit is pinned from both sides.
TEST_F(C1UpdateTest, DataSectorsLandInTheNonReservedSectorsWhenTheyFit)
{
    // In the first row 65537 bytes are one full sector and one byte, so two sectors are needed.
    // Sector 0 is reserved, which leaves 0x10000 and 0x20000, and the second counts in full
    // although it holds one byte: the flash must reach 0x30000. In the last row 25000 bytes take
    // three sectors of 10000, and the reserved one at 10000 is stepped over.
    const std::vector<LayoutCase> cases = {
        {"reserved sector 0, one byte past a sector", {0}, 0x10000, 65537, {0x10000, 0x20000}, 0x30000},
        {"reserved sector in the middle", {0x10000}, 0x10000, 0x30000 - 5, {0, 0x20000, 0x30000}, 0x40000},
        {"entries that are no sector start reserve nothing", {0x8000, 0xFFFFFFFF}, 0x10000, 0x20000, {0, 0x10000},
         0x20000},
        {"duplicate entries", {0x10000, 0, 0x10000}, 0x10000, 0x10001, {0x20000, 0x30000}, 0x40000},
        {"sector size no power of two", {10000}, 10000, 25000, {0, 20000, 30000}, 40000},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = RandomBytes(c.dataLength);
        sim::C1FirmwareOptions options;
        options.sectorSize = c.sectorSize;
        {
            SCOPED_TRACE("capacity one byte short");
            options.capacity = c.span - 1;
            Rig rig(options);
            EXPECT_EQ(Run(rig, C1Text(c.reserved, c.sectorSize), data), Outcome::Failed);
            // The failure comes after a single setup and before the first erase, so a flash that
            // is too small keeps its old content.
            EXPECT_TRUE(rig.Requests("c1.setup").size() == 1);
            EXPECT_TRUE(rig.Requests("c1.erase").empty());
        }
        options.capacity = c.span;
        Rig rig(options);
        ASSERT_EQ(Run(rig, C1Text(c.reserved, c.sectorSize), data), Outcome::Succeeded);
        EXPECT_EQ(rig.Addresses("c1.erase"), c.destinations);
        EXPECT_EQ(rig.Addresses("c1.checksum"), c.destinations);
        // Whatever the data does not cover must read 0xFF: the reserved sectors and the tail of
        // the last sector.
        std::vector<uint8_t> expected(c.span, 0xFF);
        for (size_t k = 0; k < c.destinations.size(); ++k) {
            const size_t offset = k * c.sectorSize;
            // The last sector holds only the remainder: for 65537 bytes and k = 1 the offset is
            // 65536, so the length is min(65536, 1) = 1.
            const size_t length = std::min<size_t>(c.sectorSize, data.size() - offset);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length,
                        expected.begin() + c.destinations[k]);
            // The checksum request asks for the bytes written, not for the whole sector.
            EXPECT_EQ(wire::GetU32(&rig.Requests("c1.checksum")[k].bytes[5]), length);
        }
        EXPECT_TRUE(rig.firmware.Flash().Bytes() == expected) << "flash content differs";
        EXPECT_FALSE(rig.programmer.Usb().IsOpen());
    }
}

// 65537 bytes are 8 * 8192 + 1, so the second sector gets a single chunk of one byte.
TEST_F(C1UpdateTest, LastChunkOfTheLastSectorCarriesTheRest)
{
    Rig rig;
    ASSERT_EQ(Run(rig, C1Text({0}, 0x10000), RandomBytes(65537)), Outcome::Succeeded);
    const auto headers = rig.Requests("c1.chunk_header");
    ASSERT_EQ(headers.size(), 9u);  // eight of 8192 bytes, then one of 1
    // A chunk header has the flash address at byte 1 and the length at byte 5. The address is that
    // of the second destination, since sector 0 is reserved.
    EXPECT_EQ(wire::GetU32(&headers.back().bytes[1]), 0x20000u);
    EXPECT_EQ(wire::GetU32(&headers.back().bytes[5]), 1u);
    // The positions may skip a value, here 6, but they never go back, and they end at the top of
    // the range.
    EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8, 8}));
    ASSERT_FALSE(rig.ui.progress.empty());
    EXPECT_EQ(rig.ui.progress.front().message, WM_UPDATE_PROGRESS);
    EXPECT_EQ(rig.ui.progress.front().wParam, 0u);
    // The message with wParam 0 carries the range: 8 for two sectors, against 4 for the single
    // sector of the next test.
    EXPECT_EQ(rig.ui.progress.front().lParam, 8);
}

// Data that fills its sector exactly must not start a second one: 0x10000 bytes make eight chunks,
// one erase and one checksum over the full length.
TEST_F(C1UpdateTest, OneFullSectorWithNothingReserved)
{
    Rig rig;
    const std::vector<uint8_t> data = RandomBytes(0x10000);
    // 0xFFFFFFFF is no sector start, so sector 0 stays free for the data.
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), data), Outcome::Succeeded);
    EXPECT_EQ(rig.Addresses("c1.erase"), std::vector<uint32_t>{0});
    EXPECT_EQ(rig.Requests("c1.chunk_header").size(), 8u);
    const auto checksums = rig.Requests("c1.checksum");
    ASSERT_EQ(checksums.size(), 1u);
    EXPECT_EQ(wire::GetU32(&checksums[0].bytes[5]), 0x10000u);
    EXPECT_EQ(rig.ui.progress.front().lParam, 4);
    EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2, 4, 4}));
    EXPECT_EQ(rig.FlashAt(0, data.size()), data);
}

TEST_F(C1UpdateTest, RequestLayouts)
{
    Rig rig;
    const std::vector<uint8_t> data = RandomBytes(10000);
    // These three values come back as bytes 1 to 3 of the setup request below.
    const std::string more = "[spi number]\ns = 1\n[chip select number]\nc = 1\n[line mode]\nm = 4\n";
    // The sector size equals the data length, so the whole run works on one sector at address 0.
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 10000, more), data), Outcome::Succeeded);

    const auto handshakes = rig.Requests("handshake");
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].bytes, (std::vector<uint8_t>{0x01, boot::kEntryCode[0], boot::kEntryCode[1], 0x03}));
    const auto setups = rig.Requests("c1.setup");
    ASSERT_EQ(setups.size(), 1u);
    // The sector size takes the last three bytes, low byte first: 10000 is 0x002710, sent as 10 27
    // 00.
    EXPECT_EQ(setups[0].bytes, (std::vector<uint8_t>{0x0B, 1, 1, 4, 0x10, 0x27, 0x00}));
    EXPECT_EQ(rig.Requests("c1.erase")[0].bytes, (std::vector<uint8_t>{0x02, 0, 0, 0, 0}));
    EXPECT_EQ(rig.Requests("c1.erase_check")[0].bytes, (std::vector<uint8_t>{0x03, 0, 0, 0, 0}));

    // A sector of 10000 bytes goes in two chunks, 8192 and 1808 bytes.
    const auto headers = rig.Requests("c1.chunk_header");
    ASSERT_EQ(headers.size(), 2u);
    const uint32_t chunkStart[2] = {0, 8192};
    const uint32_t chunkLength[2] = {8192, 1808};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // The length is asserted first because the reads below index into the header.
        ASSERT_EQ(headers[i].bytes.size(), 12u);
        EXPECT_EQ(headers[i].bytes[0], 0x07);
        EXPECT_EQ(wire::GetU32(&headers[i].bytes[1]), chunkStart[i]);
        EXPECT_EQ(wire::GetU32(&headers[i].bytes[5]), chunkLength[i]);
        // The sum covers this chunk alone and does not run on from the chunk before.
        EXPECT_EQ(wire::GetU16(&headers[i].bytes[9]), Sum(data.data() + chunkStart[i], chunkLength[i]));
    }
    const auto chunks = rig.Requests("c1.chunk_data");
    ASSERT_EQ(chunks.size(), 2u);
    // Chunk data travels bare, with no code or length around it; the header before it has told
    // both address and length.
    EXPECT_EQ(chunks[1].bytes, std::vector<uint8_t>(data.begin() + 8192, data.end()));

    const auto checksums = rig.Requests("c1.checksum");
    ASSERT_EQ(checksums.size(), 1u);
    std::vector<uint8_t> expected = {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    // Bytes 5 to 8 become 10 27 00 00; the byte after them stays 0.
    wire::PutU32(&expected[5], 10000);
    EXPECT_EQ(checksums[0].bytes, expected);
}

// One fault with the number of requests of that kind it must lead to, the first try included: ten
// silences and one answer make 11.
struct GreetingCase {
    const char* name;
    sim::Fault fault;
    Outcome outcome;
    size_t requests;
    uint64_t gap;  // between consecutive requests of that kind
};

// A failed transfer waits 500 ms and is tried ten more times; a refusal is
// tried again at once, twenty more times. The two budgets hold for the
// handshake and for the setup.
TEST_F(C1UpdateTest, HandshakeAndSetupRetryBudgets)
{
    // Even a retry made at once comes 50 ms after the request before it. A silent one adds the
    // report timeout and the 500 ms wait to that.
    constexpr uint64_t kAfterSilence = 50 + kReportTimeoutMs + 500;
    // Each budget is tried at its last success and its first failure: 20 refusals still succeed on
    // request 21, while 21 refusals use up all the tries. A count of 0 in Silence means that no
    // answer ever comes.
    const std::vector<GreetingCase> cases = {
        {"handshake silent 10 times", Silence("handshake", 1, 10), Outcome::Succeeded, 11, kAfterSilence},
        {"handshake never answers", Silence("handshake", 1, 0), Outcome::Failed, 11, kAfterSilence},
        {"handshake refused 20 times", Refuse("handshake", 1, 20), Outcome::Succeeded, 21, 50},
        {"handshake refused 21 times", Refuse("handshake", 1, 21), Outcome::Failed, 21, 50},
        {"setup silent 10 times", Silence("c1.setup", 1, 10), Outcome::Succeeded, 11, kAfterSilence},
        {"setup never answers", Silence("c1.setup", 1, 0), Outcome::Failed, 11, kAfterSilence},
        {"setup refused 20 times", Refuse("c1.setup", 1, 20), Outcome::Succeeded, 21, 50},
        {"setup refused 21 times", Refuse("c1.setup", 1, 21), Outcome::Failed, 21, 50},
    };
    for (const GreetingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Fault(c.fault);
        EXPECT_EQ(Run(rig, C1Text({0}, 0x10000), RandomBytes(100)), c.outcome);
        const auto requests = rig.Requests(c.fault.kind);
        EXPECT_EQ(requests.size(), c.requests);
        for (uint64_t gap : rig.Gaps(c.fault.kind))
            EXPECT_EQ(gap, c.gap);
        // A retry must repeat the request byte for byte.
        for (const auto& request : requests)
            EXPECT_EQ(request.bytes, requests.front().bytes);
        // A failed greeting stops the run where it stands: no setup follows a failed handshake,
        // and no erase follows a failure of either.
        if (c.fault.kind == "handshake" && c.outcome == Outcome::Failed) {
            EXPECT_TRUE(rig.Requests("c1.setup").empty());
        }
        if (c.outcome == Outcome::Failed) {
            EXPECT_TRUE(rig.Requests("c1.erase").empty());
        }
    }
}

} // namespace
} // namespace tavro::test
