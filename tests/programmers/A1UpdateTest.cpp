// The A1 transfer against the in-process virtual instrument, in virtual time:
// packet shapes and waits, retries, every failure message, and the flash
// content after a run.

#include "common/Clock.h"
#include "common/Wire.h"
#include "programmers/A1TestSupport.h"
#include "programmers/CPcWriter.h"
#include "protocol/Checksums.h"
#include "sim/A1Firmware.h"
#include "sim/InProcessBackend.h"
#include "protocol/BootFirmware.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavro {
namespace {

using sim::FaultAction;
using test::A1Config;

constexpr uint8_t kChipType = 2;
constexpr uint32_t kStart = 0x10000;

std::vector<uint8_t> TestData(size_t size, uint32_t seed = 1)
{
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

// One virtual instrument with an A1 family, and the programmer that talks to it.
struct A1Bench {
    explicit A1Bench(const test::A1ScratchDirectory& dir, const sim::A1FirmwareOptions& options = {})
        : scratch(dir)
    {
        writer.SetNotifyWnd(&ui);
        firmware = &inst.AddFirmware(sim::MakeA1Firmware(options), {kChipType});
        Configure("512K", "0x10000", "4096");
    }

    void Configure(const std::string& chipSize, const std::string& start, const std::string& dataLength)
    {
        writer.SetConfigPath(scratch.Write("TEMP.INI", A1Config(std::to_string(kChipType), chipSize, start, dataLength)));
    }
    bool Run(const std::vector<uint8_t>& data) { return writer.Update(scratch.Write("TEMP.BIN", data)); }

    // The flash holds the data at `start` and is erased everywhere else.
    bool FlashHolds(const std::vector<uint8_t>& data, uint32_t start = kStart) const
    {
        const auto& flash = firmware->Flash().Bytes();
        if (start + data.size() > flash.size())
            return false;
        const auto begin = flash.begin() + start;
        const auto end = begin + static_cast<std::ptrdiff_t>(data.size());
        auto erased = [](uint8_t b) { return b == 0xFF; };
        return std::equal(data.begin(), data.end(), begin) && std::all_of(flash.begin(), begin, erased) &&
               std::all_of(end, flash.end(), erased);
    }
    std::vector<size_t> SmallPacketsPerPacket() const
    {
        std::vector<size_t> counts;
        for (const auto& r : inst.Log()) {
            if (r.kind == "a1.packet_header")
                counts.push_back(0);
            else if (r.kind == "a1.small_packet" || r.kind == "a1.last_small_packet")
                ++counts.back();
        }
        return counts;
    }
    // Between each header and the first small packet after it.
    std::vector<uint64_t> WaitsAfterHeaders() const
    {
        std::vector<uint64_t> waits;
        const auto& log = inst.Log();
        for (size_t i = 0; i + 1 < log.size(); ++i)
            if (log[i].kind == "a1.packet_header")
                waits.push_back(log[i + 1].timeMs - log[i].timeMs);
        return waits;
    }
    std::vector<int64_t> RangePositions(uint32_t expectedRange) const
    {
        std::vector<int64_t> positions;
        for (const auto& p : ui.progress) {
            EXPECT_EQ(p.message, WM_UPDATE_PROGRESS_RANGE);
            EXPECT_EQ(p.wParam, expectedRange);
            positions.push_back(p.lParam);
        }
        return positions;
    }
    // The instrument refuses the sums of `count` packets from the `first`
    // sent on: another byte instead of 0xF4, and no writing-end reply.
    void RefuseSums(uint32_t first, uint32_t count)
    {
        inst.Faults().faults.push_back(
            {"a1.last_small_packet", first, count, FaultAction::CorruptByte, 0, 0, boot::kDataAccepted ^ 0xE4});
        inst.Faults().faults.push_back({"a1.last_small_packet", first, count, FaultAction::DropReply, 1});
    }
    void AddFault(sim::Fault fault) { inst.Faults().faults.push_back(std::move(fault)); }

    const test::A1ScratchDirectory& scratch;
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    sim::Instrument& inst =
        backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0});
    sim::Firmware* firmware = nullptr;
    test::RecordingUi ui{&clock};
    CPcWriter writer{backend, clock};
};

std::vector<uint8_t> ChecksumRequest(uint32_t start, uint32_t count)
{
    std::vector<uint8_t> request(11, 0);
    request[0] = 0x08;
    wire::PutU32(&request[1], start);
    wire::PutU32(&request[5], count);
    return request;
}

class A1UpdateTest : public ::testing::Test {
protected:
    test::A1ScratchDirectory scratch;
};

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

        const auto handshakes = bench.inst.LogOf("handshake");
        ASSERT_EQ(handshakes.size(), 1u);
        EXPECT_EQ(handshakes[0].bytes,
                  (std::vector<uint8_t>{0x01, boot::kEntryCode[0], boot::kEntryCode[1], kChipType}));

        const auto headers = bench.inst.LogOf("a1.packet_header");
        ASSERT_EQ(headers.size(), c.addresses.size());
        EXPECT_EQ(headers[0].timeMs - handshakes[0].timeMs, 50u);
        size_t offset = 0;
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
        for (const auto& r : bench.inst.LogOf("a1.small_packet"))
            EXPECT_EQ(r.bytes.size(), 64u);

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
        ASSERT_EQ(headers.size(), c.written ? 1u + 12u + 1u : 1u + 12u);
        for (size_t i = 2; i < 13; ++i) {
            EXPECT_EQ(headers[i].bytes, headers[1].bytes);  // same address, length and sum
            // Nothing but the wait after the header between two sendings.
            EXPECT_EQ(headers[i].timeMs - headers[i - 1].timeMs, 400u);
        }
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
            EXPECT_EQ(bench.clock.NowMs() - handshakes[0].timeMs, 11 * c.eachAttemptMs);
            EXPECT_TRUE(bench.inst.LogOf("a1.packet_header").empty());
        }
    }
}

TEST_F(A1UpdateTest, TotalSumOffByOneShowsBothSums)
{
    A1Bench bench(scratch);
    std::vector<uint8_t> data(10, 0xFF);
    data.push_back(0xC6);  // the file's sum is 0xabc
    bench.AddFault({"a1.checksum", 1, 1, FaultAction::CorruptByte, 0, 9, 0x01});

    EXPECT_FALSE(bench.Run(data));
    EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"The checksum can't match whith PC: abd - abc",
                                                          "Checksum of last step failed"}));
    EXPECT_EQ(bench.RangePositions(1), (std::vector<int64_t>{1}));
}

TEST_F(A1UpdateTest, EveryFailureShowsItsMessage)
{
    struct Case {
        const char* name;
        std::vector<sim::Fault> faults;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"header echo missing",
         {{"a1.packet_header", 2, 1, FaultAction::DropReply}},
         {"Read data message failed: Packet 2", "data transmission failed"}},
        {"header echo differs",
         {{"a1.packet_header", 3, 1, FaultAction::CorruptByte, 0, 11, 0x01}},
         {"The reading data back messag is not equal to writing: Packet 3", "data transmission failed"}},
        {"sum verdict missing",
         {{"a1.last_small_packet", 1, 1, FaultAction::DropReply, 0}, {"a1.last_small_packet", 1, 1, FaultAction::DropReply, 1}},
         {"Read back message of checksum failed: Packet 1", "data transmission failed"}},
        {"writing end missing",
         {{"a1.last_small_packet", 2, 1, FaultAction::DropReply, 1}},
         {"Read back message of writing end failed: Packet 2", "data transmission failed"}},
        {"writing end not 0xD4",
         {{"a1.last_small_packet", 1, 1, FaultAction::CorruptByte, 1, 0, 0x01}},
         {"The back message of writing end is not 0xd4: Packet 1", "data transmission failed"}},
        {"unplugged at a header",
         {{"a1.packet_header", 2, 1, FaultAction::Vanish}},
         {"Write data message failed: Packet 2", "data transmission failed"}},
        {"unplugged at a small packet",
         {{"a1.small_packet", 3, 1, FaultAction::Vanish}},
         {"Write file data failed: Packet: 1, Small packet 3", "data transmission failed"}},
        {"unplugged at the total sum",
         {{"a1.checksum", 1, 1, FaultAction::Vanish}},
         {"Write checksum message failed", "Checksum of last step failed"}},
        {"total sum missing",
         {{"a1.checksum", 1, 1, FaultAction::DropReply}},
         {"Read checksum message failed", "Checksum of last step failed"}},
        {"unplugged at the handshake",
         {{"handshake", 1, 1, FaultAction::Vanish}},
         {"Write handshaking message failed", "Handshaking failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        A1Bench bench(scratch);
        for (const auto& fault : c.faults)
            bench.AddFault(fault);
        EXPECT_FALSE(bench.Run(TestData(10000)));
        EXPECT_EQ(bench.ui.Texts(), c.messages);
        for (const auto& m : bench.ui.messages) {
            EXPECT_EQ(m.caption, kApplicationCaption);
            EXPECT_EQ(m.icon, MessageIcon::None);
        }
    }
}

TEST_F(A1UpdateTest, FailuresBeforeTheTransfer)
{
    A1Bench bench(scratch);
    const auto data = TestData(100);

    EXPECT_FALSE(bench.writer.Update(scratch.PathOf("absent.bin")));
    EXPECT_EQ(bench.ui.Texts(), std::vector<std::string>{"The data file not be exist"});

    bench.ui.messages.clear();
    EXPECT_FALSE(bench.writer.Update(scratch.PathOf("")));  // a directory is no data file
    EXPECT_EQ(bench.ui.Texts(), std::vector<std::string>{"The data file not be exist"});

    bench.ui.messages.clear();
    bench.writer.SetConfigPath(scratch.PathOf("absent.ini"));
    EXPECT_FALSE(bench.Run(data));
    EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"Can't find Configure.ini under app directory",
                                                          "Read configure file failed"}));

    bench.ui.messages.clear();
    bench.Configure("512K", "0x10000", "4096");
    bench.backend.m_refuseOpen = true;
    EXPECT_FALSE(bench.Run(data));
    EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"Open usb device failed", "Handshaking failed"}));

    bench.ui.messages.clear();
    bench.backend.m_refuseOpen = false;
    EXPECT_FALSE(bench.Run({}));
    EXPECT_EQ(bench.ui.Texts(),
              (std::vector<std::string>{"The file size must not be zero", "data transmission failed"}));
    EXPECT_TRUE(bench.inst.LogOf("a1.packet_header").empty());
    EXPECT_TRUE(bench.ui.progress.empty());
}

TEST_F(A1UpdateTest, ADataLengthAboveAPacketServesAnImageThatFitsInOne)
{
    // The transfer uses the smaller of the data length and the image.
    A1Bench bench(scratch);
    bench.Configure("512K", "0x10000", "128K");
    const auto small = TestData(40000, 3);
    ASSERT_TRUE(bench.Run(small));
    EXPECT_TRUE(bench.FlashHolds(small));

    bench.ui.messages.clear();
    const size_t headers = bench.inst.LogOf("a1.packet_header").size();
    EXPECT_FALSE(bench.Run(TestData(70000)));
    EXPECT_EQ(bench.ui.Texts().front(), kA1PacketTooLong);
    EXPECT_EQ(bench.inst.LogOf("a1.packet_header").size(), headers) << "no packet may be announced";
}

TEST_F(A1UpdateTest, EveryRunReadsThePacketLengthAgain)
{
    A1Bench bench(scratch);
    ASSERT_TRUE(bench.Run(TestData(1)));
    EXPECT_EQ(bench.writer.PacketLength(), 1u);

    const auto data = TestData(10000, 7);
    ASSERT_TRUE(bench.Run(data));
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
        auto data = TestData(64);
        data.insert(data.end(), c.tail.begin(), c.tail.end());
        ASSERT_TRUE(bench.Run(data));
        EXPECT_TRUE(bench.FlashHolds(data));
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
    bench.AddFault({"a1.checksum", 2, 1, FaultAction::DropReply});  // the second run's
    EXPECT_FALSE(bench.Run(data));
}

} // namespace
} // namespace tavro
