// The A1 transfer against the in-process virtual instrument, in virtual time:
// packet shapes and waits, retries and the flash content after a run.

#include "programmers/A1TestSupport.h"
#include "protocol/BootFirmware.h"
#include "protocol/Checksums.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavro::test {
namespace {

using sim::FaultAction;

// Runs whole A1 updates on a virtual instrument and checks what was sent, when it was sent and
// what the flash holds afterwards. Each bench joins a writer, an instrument and a recording
// interface on one virtual clock, so waits are compared to the exact millisecond. A run passes
// from the handshake to the packets, each a header followed by small packets of up to 64 bytes,
// and ends with a checksum request over the whole image. The instrument's log grows over all runs
// of a bench, which matters to tests that run it twice.
TEST_F(A1UpdateTest, SendsTheFileInPacketsOfSmallPackets)
{
    struct Case {
        const char* name;
        size_t fileSize;
        std::string dataLength;
        std::vector<uint32_t> addresses;
        std::vector<uint16_t> lengthFields;
        std::vector<size_t> smallPackets;
        uint64_t waitAfterHeader;
    };
    // 10000 bytes split into 4096, 4096 and 1808, and 1808 / 64 rounds up to 29 small packets.
    // With a data length of 0 packets hold 65536 bytes, which the 16-bit length field carries as
    // 0; the remaining 34464 bytes need 539 small packets. The wait follows the packet length of
    // the run, not the length of the single packet: the 1808-byte packet also waits 400 ms. These
    // rows fit 100 ms for each whole KiB, so 960 bytes wait 0.
    const std::vector<Case> cases = {
        {"one byte", 1, "4096", {kStart}, {1}, {1}, 0},
        {"three packets", 10000, "4096", {kStart, kStart + 4096, kStart + 8192}, {4096, 4096, 1808}, {64, 64, 29}, 400},
        {"64 KiB packets", 100000, "0", {kStart, kStart + 65536}, {0, 100000 - 65536}, {1024, 539}, 6400},
        {"below one KiB", 1000, "960", {kStart, kStart + 960}, {960, 40}, {15, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        A1Bench bench(scratch);
        bench.Configure("512K", "0x10000", c.dataLength);
        const auto data = TestData(c.fileSize);

        ASSERT_TRUE(bench.Run(data));
        EXPECT_TRUE(bench.ui.messages.empty());

        // One greeting is enough when the instrument answers at once. It carries the chip type
        // from the configuration as its fourth byte.
        const auto handshakes = bench.inst.LogOf("handshake");
        ASSERT_EQ(handshakes.size(), 1u);
        EXPECT_EQ(handshakes[0].bytes,
                  (std::vector<uint8_t>{0x01, boot::kEntryCode[0], boot::kEntryCode[1], kChipType}));

        const auto headers = bench.inst.LogOf("a1.packet_header");
        ASSERT_EQ(headers.size(), c.addresses.size());
        EXPECT_EQ(headers[0].timeMs - handshakes[0].timeMs, 50u);
        size_t offset = 0;
        // Walks the headers and the file together. A header holds 0x07, a four-byte address, a
        // two-byte length, a two-byte sum and three zero bytes; offset marks where the packet's
        // data begins in the file, so each sum is checked against that packet's bytes alone.
        for (size_t i = 0; i < headers.size(); ++i) {
            const auto& h = headers[i].bytes;
            ASSERT_EQ(h.size(), 12u);
            EXPECT_EQ(h[0], 0x07);
            EXPECT_EQ(wire::GetU32(&h[1]), c.addresses[i]);
            EXPECT_EQ(wire::GetU16(&h[5]), c.lengthFields[i]);
            const size_t length = c.lengthFields[i] == 0 ? 65536 : c.lengthFields[i];
            EXPECT_EQ(wire::GetU16(&h[7]), ByteSum16(data.data() + offset, length));
            EXPECT_EQ(h[9] | h[10] | h[11], 0);
            offset += length;
        }
        EXPECT_EQ(bench.SmallPacketsPerPacket(), c.smallPackets);
        EXPECT_EQ(bench.WaitsAfterHeaders(), std::vector<uint64_t>(c.addresses.size(), c.waitAfterHeader));
        // Last small packets are logged under a kind of their own and may be shorter, so they are
        // not measured here.
        for (const auto& r : bench.inst.LogOf("a1.small_packet"))
            EXPECT_EQ(r.bytes.size(), 64u);

        // The final request names the start address and the full file size once, however many
        // packets carried the data.
        const auto sums = bench.inst.LogOf("a1.checksum");
        ASSERT_EQ(sums.size(), 1u);
        EXPECT_EQ(sums[0].bytes, ChecksumRequest(kStart, static_cast<uint32_t>(c.fileSize)));

        std::vector<int64_t> expectedPositions;
        for (size_t i = 1; i <= c.addresses.size(); ++i)
            expectedPositions.push_back(static_cast<int64_t>(i));
        EXPECT_EQ(bench.RangePositions(static_cast<uint32_t>(c.addresses.size())), expectedPositions);
        EXPECT_TRUE(bench.FlashHolds(data));
    }
}

TEST_F(A1UpdateTest, KeepsTwiceTheStartAddressFree)
{
    struct Case {
        const char* name;
        std::string chipSize;
        size_t fileSize;
        bool accepted;
    };
    // The image may take the chip size less twice the start address: 524288 - 131072 = 393216
    // bytes. Written from 0x10000, the largest image ends 65536 bytes before the end of the chip.
    // A missing chip size reads as 0, so even one byte is too much.
    const std::vector<Case> cases = {
        {"exactly at the limit", "512K", 524288 - 2 * 65536, true},
        {"one byte over", "512K", 524288 - 2 * 65536 + 1, false},
        {"no chip size", "", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        A1Bench bench(scratch);
        bench.Configure(c.chipSize, "0x10000", "0");
        const auto data = TestData(c.fileSize);
        EXPECT_EQ(bench.Run(data), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(bench.ui.messages.empty());
            EXPECT_TRUE(bench.FlashHolds(data));
        } else {
            EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"The file size is large than the chip size",
                                                                  "data transmission failed"}));
            // The size is checked before the first header, so a refused image never starts a
            // transfer.
            EXPECT_TRUE(bench.inst.LogOf("a1.packet_header").empty());
        }
    }
}

TEST_F(A1UpdateTest, SendsARefusedPacketAgainUpToTwelveTimes)
{
    struct Case {
        const char* name;
        uint32_t refusals;
        bool written;
    };
    // Refusals count sendings, not packets. The first packet is occurrence 1 and the twelve
    // sendings of the second are occurrences 2 to 13, so 11 refusals end at 12 and let the last
    // sending through, while 12 cover them all.
    const std::vector<Case> cases = {
        {"accepted at the twelfth sending", 11, true},
        {"refused at the twelfth sending", 12, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        A1Bench bench(scratch);
        const auto data = TestData(10000);
        bench.RefuseSums(2, c.refusals);  // the second packet

        EXPECT_EQ(bench.Run(data), c.written);
        const auto headers = bench.inst.LogOf("a1.packet_header");
        // A success logs one header for packet 1, twelve for packet 2 and one for packet 3. After
        // a final refusal packet 3 is never announced.
        ASSERT_EQ(headers.size(), c.written ? 1u + 12u + 1u : 1u + 12u);
        for (size_t i = 2; i < 13; ++i) {
            EXPECT_EQ(headers[i].bytes, headers[1].bytes);  // same address, length and sum
            // Nothing but the wait after the header between two sendings.
            EXPECT_EQ(headers[i].timeMs - headers[i - 1].timeMs, 400u);
        }
        // Resent packets count once in the total checksum and in the progress.
        if (c.written) {
            EXPECT_TRUE(bench.ui.messages.empty());
            EXPECT_EQ(bench.inst.LogOf("a1.checksum").at(0).bytes, ChecksumRequest(kStart, 10000));
            EXPECT_EQ(bench.RangePositions(3), (std::vector<int64_t>{1, 2, 3}));
            EXPECT_TRUE(bench.FlashHolds(data));
        } else {
            EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"The checksum is not matched with PC: Packet 2",
                                                                  "data transmission failed"}));
            EXPECT_EQ(bench.RangePositions(3), (std::vector<int64_t>{1}));
            EXPECT_TRUE(bench.inst.LogOf("a1.checksum").empty());
        }
    }
}

TEST_F(A1UpdateTest, GreetsTheInstrumentUpToElevenTimes)
{
    struct Case {
        const char* name;
        sim::Fault fault;
        size_t attempts;
        uint64_t eachAttemptMs;
        bool greeted;
    };
    // The mask 0xF1 ^ 0xF0 is 0x01 and turns the reply 0xF1 into 0xF0, which the writer does not
    // accept as a greeting. Ten such replies leave the eleventh attempt intact. The count of 0 in
    // the last row sets no limit, so none of the attempts is answered and each also spends the
    // report timeout.
    const std::vector<Case> cases = {
        {"0xF0 ten times", {"handshake", 1, 10, FaultAction::CorruptByte, 0, 0, 0xF1 ^ 0xF0}, 11, 50, true},
        {"0xF0 eleven times", {"handshake", 1, 11, FaultAction::CorruptByte, 0, 0, 0xF1 ^ 0xF0}, 11, 50, false},
        {"no answer", {"handshake", 1, 0, FaultAction::DropReply}, 11, 50 + kReportTimeoutMs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        A1Bench bench(scratch);
        bench.AddFault(c.fault);
        const auto data = TestData(100);
        EXPECT_EQ(bench.Run(data), c.greeted);

        const auto handshakes = bench.inst.LogOf("handshake");
        ASSERT_EQ(handshakes.size(), c.attempts);
        for (size_t i = 1; i < handshakes.size(); ++i)
            EXPECT_EQ(handshakes[i].timeMs - handshakes[i - 1].timeMs, c.eachAttemptMs);
        if (c.greeted) {
            EXPECT_TRUE(bench.ui.messages.empty());
            EXPECT_TRUE(bench.FlashHolds(data));
        } else {
            EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"Waiting time over when reading handshaking message",
                                                                  "Handshaking failed"}));
            // Ten gaps lie between the eleven attempts, and the last attempt takes its full time
            // too before the writer gives up: 11 * 50 = 550 ms when wrong replies come at once.
            EXPECT_EQ(bench.clock.NowMs() - handshakes[0].timeMs, 11 * c.eachAttemptMs);
            EXPECT_TRUE(bench.inst.LogOf("a1.packet_header").empty());
        }
    }
}

TEST_F(A1UpdateTest, ADataLengthAboveAPacketServesAnImageThatFitsInOne)
{
    // The transfer uses the smaller of the data length and the image.
    A1Bench bench(scratch);
    // 128K is more than a packet can hold, yet 40000 bytes pass because they are the smaller
    // number. With 70000 bytes the smaller number is still above 65536, and the run is refused.
    bench.Configure("512K", "0x10000", "128K");
    const auto small = TestData(40000, 3);
    ASSERT_TRUE(bench.Run(small));
    EXPECT_TRUE(bench.FlashHolds(small));

    bench.ui.messages.clear();
    // The first run has already logged its header, so the refused run is checked against this
    // count instead of against an empty log.
    const size_t headers = bench.inst.LogOf("a1.packet_header").size();
    EXPECT_FALSE(bench.Run(TestData(70000)));
    EXPECT_EQ(bench.ui.Texts().front(), kA1PacketTooLong);
    EXPECT_EQ(bench.inst.LogOf("a1.packet_header").size(), headers) << "no packet may be announced";
}

TEST_F(A1UpdateTest, EveryRunReadsThePacketLengthAgain)
{
    A1Bench bench(scratch);
    // A one-byte image brings the packet length down to 1. If the next run kept that value, it
    // would send 10000 packets of one byte each.
    ASSERT_TRUE(bench.Run(TestData(1)));
    EXPECT_EQ(bench.writer.PacketLength(), 1u);

    const auto data = TestData(10000, 7);
    ASSERT_TRUE(bench.Run(data));
    // The leading 1 belongs to the first run; the other three are the packets of the second, back
    // at 4096 bytes.
    EXPECT_EQ(bench.SmallPacketsPerPacket(), (std::vector<size_t>{1, 64, 64, 29}));
    EXPECT_TRUE(bench.FlashHolds(data));
}

TEST_F(A1UpdateTest, DataThatLooksLikeARequestIsWrittenAsData)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> tail;
    };
    const std::vector<Case> cases = {
        {"a handshake", {0x01, boot::kEntryCode[0], boot::kEntryCode[1], kChipType}},
        {"a status command", {0x09, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        A1Bench bench(scratch);
        // 64 bytes fill the first small packet, so the tail starts the second one and its first
        // byte sits where a request would have its code.
        auto data = TestData(64);
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        ASSERT_TRUE(bench.Run(data));
        EXPECT_TRUE(bench.FlashHolds(data));
        // The one handshake is the real greeting; a second entry or a received status would mean
        // that the data had been taken for a request.
        EXPECT_EQ(bench.inst.LogOf("handshake").size(), 1u);
        EXPECT_TRUE(bench.inst.StatusesReceived().empty());
    }
}

TEST_F(A1UpdateTest, RunsWithoutAUserInterface)
{
    A1Bench bench(scratch);
    bench.writer.SetNotifyWnd(nullptr);
    const auto data = TestData(5000);
    EXPECT_TRUE(bench.Run(data));
    EXPECT_TRUE(bench.FlashHolds(data));
    // The instrument counts checksum requests across runs, and the first run used number 1. With
    // no interface, the lost reply can show only in the result.
    bench.AddFault({"a1.checksum", 2, 1, FaultAction::DropReply});  // the second run's
    EXPECT_FALSE(bench.Run(data));
}

} // namespace
} // namespace tavro::test
