// The virtual instrument's core: reassembly of host messages, the device's
// framing, the handshake and 09 status, the request log and every fault of
// the plan, against a tiny family that echoes.

#include "common/Wire.h"
#include "sim/FaultSpec.h"
#include "sim/InProcessBackend.h"
#include "sim/Instrument.h"
#include "protocol/BootFirmware.h"
#include "protocol/ReportFrame.h"
#include "usb/CommonUsb.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavro::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// Request 0x42 is echoed; request 0x43 is answered 0xF4 at once and 0xD4 50 ms later.
class EchoFirmware final : public Firmware {
public:
    std::string Name() const override { return "EC"; }
    void OnHandshake() override { ++handshakes; }
    // Reads message[0] without looking at the size, so a message must have at least one byte. The
    // order of the replies matters: a fault's "@0" and "@1" pick the first and the second of them.
    Handled Handle(std::span<const uint8_t> message, uint64_t) override
    {
        if (message[0] == 0x42)
            return {"echo", {{Bytes(message.begin(), message.end()), 0}}};
        if (message[0] == 0x43)
            return {"write", {{{boot::kDataAccepted}, 0}, {{boot::kWriteEnded}, 50}}};
        // A request of any other kind is logged as "other" and gets no reply.
        return {"other", {}};
    }
    const FlashMemory& Flash() const override { return m_flash; }
    int handshakes = 0;

private:
    // Present because Flash() must return a chip; no request writes to it.
    FlashMemory m_flash{16};
};

// The chip type that EchoFirmware is registered under. A handshake carries it as its fourth byte
// and is accepted only if a family is registered for it.
constexpr uint8_t kEchoChipType = 0x5E;

// Cuts a message into the reports a host would send, each with the total length and its own
// offset. 60 bytes take two reports and 130 take three. The loop tests its condition at the end,
// so an empty message still gives one report, with a total of 0.
std::vector<Report> HostReports(const Bytes& message)
{
    std::vector<Report> reports;
    uint32_t offset = 0;
    do {
        using Frame = boot::HostReportLayout;
        // Zeroed for each round, so the bytes behind a short last chunk are zero and not left over
        // from the report before.
        Report r{};
        const uint32_t chunk = std::min<uint32_t>(static_cast<uint32_t>(message.size()) - offset, kReportPayload);
        r[Frame::kTag] = kHostReportTag;
        wire::PutU32(&r[Frame::kTotal], static_cast<uint32_t>(message.size()));
        wire::PutU32(&r[Frame::kOffset], offset);
        std::copy_n(message.begin() + offset, chunk, r.begin() + Frame::kPayload);
        reports.push_back(r);
        offset += chunk;
    } while (offset < message.size());
    return reports;
}

// One complete device message. The defaulted comparison lets whole vectors of these be compared in
// a single EXPECT_EQ, times included.
struct Arrived {
    uint64_t readyMs;
    Bytes bytes;
    bool operator==(const Arrived&) const = default;
};

// Gives each test a new instrument without link latency and with the echo family registered, but
// not yet selected: a test that wants echoes must call Handshake() first. That leaves a reply in
// the queue, which the test has to drain or expect.
class InstrumentTest : public ::testing::Test {
protected:
    InstrumentTest()
    {
        auto echo = std::make_unique<EchoFirmware>();
        // Taken before the move, which hands ownership to the instrument and leaves `echo` null.
        // The pointer is good for as long as the instrument keeps the firmware.
        firmware = echo.get();
        instrument.AddFirmware(std::move(echo), {kEchoChipType});
    }

    // False when the instrument vanished on the way.
    bool Send(const Bytes& message, uint64_t nowMs = 0)
    {
        // Stops at the first report that is not taken, so the rest of the message is never sent.
        for (const Report& r : HostReports(message))
            if (!instrument.HostReport(r, nowMs))
                return false;
        return true;
    }
    // The result tells only whether the instrument is still there. A refused handshake returns
    // true as well; the difference is in the reply.
    bool Handshake(uint8_t chipType = kEchoChipType)
    {
        return Send({boot::kHandshake, boot::kEntryCode[0], boot::kEntryCode[1], chipType});
    }
    // Every queued device message, reassembled from the device's framing
    // (offset first, then total), with the time its last report is ready.
    std::vector<Arrived> Drain()
    {
        std::vector<Arrived> out;
        Bytes current;
        // The time belongs to the report at the front of the queue, so it has to be read before
        // PopReport removes that report.
        while (auto ready = instrument.NextReportTime()) {
            using Frame = boot::DeviceReportLayout;
            const Report r = instrument.PopReport();
            const uint32_t offset = wire::GetU32(&r[Frame::kOffset]);
            const uint32_t total = wire::GetU32(&r[Frame::kTotal]);
            // A report's offset must equal the number of bytes gathered so far, which catches a
            // lost, repeated or swapped report.
            EXPECT_EQ(offset, current.size());
            // The last report is padded to full size, so the total decides how many of its bytes
            // belong to the message.
            const uint32_t chunk = std::min<uint32_t>(total - offset, kReportPayload);
            current.insert(current.end(), r.begin() + Frame::kPayload, r.begin() + Frame::kPayload + chunk);
            if (current.size() == total) {
                out.push_back({*ready, current});
                current.clear();
            }
        }
        return out;
    }
    // For tests that compare contents and not times.
    std::vector<Bytes> DrainBytes()
    {
        std::vector<Bytes> out;
        for (Arrived& a : Drain())
            out.push_back(std::move(a.bytes));
        return out;
    }

    // The last value is the link latency in milliseconds, 0 here so that replies are ready at the
    // time the firmware gives them.
    Instrument instrument{{0x1209, 0x7A70, "T1", 0}};
    EchoFirmware* firmware = nullptr;
};

TEST_F(InstrumentTest, HandshakeSelectsTheFamilyOnlyWithEntryCodeAndKnownChipType)
{
    struct Case {
        const char* name;
        Bytes request;
        uint8_t reply;
        bool selected;
    };
    const std::vector<Case> cases = {
        {"accepted", {0x01, boot::kEntryCode[0], boot::kEntryCode[1], kEchoChipType}, boot::kAccepted, true},
        {"wrong entry code", {0x01, boot::kEntryCode[1], boot::kEntryCode[0], kEchoChipType}, boot::kRefused, false},
        {"unknown chip type", {0x01, boot::kEntryCode[0], boot::kEntryCode[1], 0x77}, boot::kRefused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new instrument for each case, as the family selected by the accepted handshake would
        // otherwise still be active in the cases after it. The wrong entry code is the right one
        // with its two bytes swapped.
        Instrument fresh{{}};
        auto echo = std::make_unique<EchoFirmware>();
        fresh.AddFirmware(std::move(echo), {kEchoChipType});
        for (const Report& r : HostReports(c.request))
            ASSERT_TRUE(fresh.HostReport(r, 0));
        ASSERT_TRUE(fresh.NextReportTime());
        const Report reply = fresh.PopReport();
        // In the device's framing the total stands at byte 5 and the payload starts at byte 9, so
        // this is a reply of one byte.
        EXPECT_EQ(wire::GetU32(&reply[5]), 1u);
        EXPECT_EQ(reply[9], c.reply);
        EXPECT_EQ(fresh.ActiveFirmware() != nullptr, c.selected);
    }
}

TEST_F(InstrumentTest, RequestsBeforeAHandshakeAreLoggedAndUnanswered)
{
    ASSERT_TRUE(Send({0x42, 1, 2}));
    EXPECT_TRUE(DrainBytes().empty());
    ASSERT_EQ(instrument.Log().size(), 1u);
    // 0x42 would be logged as "echo" by the firmware. Without a handshake no firmware is active to
    // name it, so the instrument logs its own kind.
    EXPECT_EQ(instrument.Log()[0].kind, "unexpected");
}

TEST_F(InstrumentTest, ReassemblesLongMessagesAndAnswersInTheDeviceFraming)
{
    ASSERT_TRUE(Handshake());
    Bytes message(130);
    // Byte 0 must be 0x42 to reach the echo branch. The others hold their own index, 1 to 129, so
    // a chunk put in the wrong place changes the comparison.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i == 0 ? 0x42 : i);
    ASSERT_TRUE(Send(message, 7));
    const auto replies = Drain();
    // The handshake's reply was not drained and comes out ahead of the echo.
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].bytes, Bytes{boot::kAccepted});
    EXPECT_EQ(replies[1].bytes, message);  // three reports, reassembled
    const auto logged = instrument.LogOf("echo");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].timeMs, 7u);
    EXPECT_EQ(logged[0].bytes, message);
}

TEST_F(InstrumentTest, ReportsOutOfSequenceAreDroppedUntilTheNextMessageStarts)
{
    ASSERT_TRUE(Handshake());
    // Throws away the handshake's reply, so that the queue is empty before the stray reports go
    // in.
    DrainBytes();
    auto reports = HostReports(Bytes(60, 0x42));
    Report noise = reports[0];
    noise[0] = 0x00;  // not a host report
    Report zeroTotal = reports[0];
    wire::PutU32(&zeroTotal[1], 0);
    ASSERT_TRUE(instrument.HostReport(noise, 0));
    ASSERT_TRUE(instrument.HostReport(zeroTotal, 0));
    ASSERT_TRUE(instrument.HostReport(reports[1], 0));  // second half without a first
    EXPECT_TRUE(DrainBytes().empty());
    // A whole message now gets its echo, which shows that the dropped reports left no half-built
    // message behind.
    ASSERT_TRUE(Send({0x42, 9}));
    EXPECT_EQ(DrainBytes(), std::vector<Bytes>{Bytes({0x42, 9})});
}

TEST_F(InstrumentTest, EveryReportTakesTheLinkLatency)
{
    Instrument slow{{0, 0, "", 3}};
    slow.AddFirmware(std::make_unique<EchoFirmware>(), {kEchoChipType});
    for (const Report& r : HostReports({0x01, boot::kEntryCode[0], boot::kEntryCode[1], kEchoChipType}))
        slow.HostReport(r, 10);
    for (const Report& r : HostReports(Bytes(60, 0x42)))
        slow.HostReport(r, 10);
    std::vector<uint64_t> times;
    while (auto t = slow.NextReportTime()) {
        times.push_back(*t);
        slow.PopReport();
    }
    // All requests arrive at 10 and each reply report takes 3 ms on the link, one after the other.
    // The handshake's single report is ready at 13, the two reports of the 60-byte echo at 16 and
    // 19.
    EXPECT_EQ(times, (std::vector<uint64_t>{13, 16, 19}));
}

TEST_F(InstrumentTest, StatusCommandIsRecordedAndAnswered)
{
    // Sent without a handshake: the status command is answered even when no family is active. The
    // byte after the command is the outcome, recorded in order of arrival.
    ASSERT_TRUE(Send({boot::kStatus, boot::kRunFailed, 0, 0}));
    ASSERT_TRUE(Send({boot::kStatus, boot::kRunSucceeded, 0, 0}));
    const auto replies = DrainBytes();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].size(), boot::kStatusReplyLength);
    EXPECT_EQ(instrument.StatusesReceived(), (Bytes{boot::kRunFailed, boot::kRunSucceeded}));
}

// Each fault of the plan, each over a few occurrences of one request kind.
TEST_F(InstrumentTest, FaultPlan)
{
    struct Case {
        const char* name;
        std::vector<std::string> faults;  // as tavro-sim takes them
        // Per "write" request, each sent 10 s after the one before; times are
        // counted from the request.
        std::vector<std::vector<Arrived>> expected;
    };
    const Arrived f4{0, {boot::kDataAccepted}};
    const Arrived d4{50, {boot::kWriteEnded}};
    // A fault without "@" hits reply 0 only, so dropping every reply takes two faults. With "@1"
    // the mask 0x10 turns 0xD4 into 0xC4. Each write reply is one byte long, so byte index 5 lies
    // beyond it.
    const std::vector<Case> cases = {
        {"no fault", {}, {{f4, d4}, {f4, d4}}},
        {"drop the 0xD4 of the second", {"write:2:drop@1"}, {{f4, d4}, {f4}, {f4, d4}}},
        {"drop every reply from the second on", {"write:2+:drop", "write:2+:drop@1"}, {{f4, d4}, {}, {}}},
        // The link is first in, first out: what follows a late reply is late too.
        {"delay the 0xF4 past the time-out",
         {"write:1:delay=1500"},
         {{{1500, {boot::kDataAccepted}}, {1500, {boot::kWriteEnded}}}, {f4, d4}}},
        {"wrong status byte", {"write:1-2:corrupt=0^0x10@1"}, {{f4, {50, {0xC4}}}, {f4, {50, {0xC4}}}, {f4, d4}}},
        {"corrupt byte beyond the reply changes nothing", {"write:1:corrupt=5"}, {{f4, d4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instrument fresh{{}};
        fresh.AddFirmware(std::make_unique<EchoFirmware>(), {kEchoChipType});
        for (const std::string& text : c.faults) {
            std::string error;
            const auto fault = ParseFault(text, &error);
            ASSERT_TRUE(fault) << error;
            // The faults name "write", so the handshake below neither triggers them nor counts as
            // an occurrence.
            fresh.Faults().faults.push_back(*fault);
        }
        for (const Report& r : HostReports({0x01, boot::kEntryCode[0], boot::kEntryCode[1], kEchoChipType}))
            fresh.HostReport(r, 0);
        // Removes the handshake's reply, which would otherwise appear as the first arrival of
        // request 0.
        fresh.PopReport();
        for (size_t i = 0; i < c.expected.size(); ++i) {
            SCOPED_TRACE(i);
            // The distance is longer than the longest delay in the table, 1500 ms, so a late reply
            // cannot hold back those of the next request.
            const uint64_t sentMs = 10000 * i;
            for (const Report& r : HostReports({0x43}))
                ASSERT_TRUE(fresh.HostReport(r, sentMs));
            std::vector<Arrived> got;
            while (auto t = fresh.NextReportTime()) {
                const Report r = fresh.PopReport();
                // Each reply is a single byte, so the first payload byte is all of it.
                got.push_back({*t - sentMs, Bytes(r.begin() + 9, r.begin() + 10)});
            }
            EXPECT_EQ(got, c.expected[i]);
        }
    }
}

TEST_F(InstrumentTest, RefusedHandshakesThenAccepted)
{
    std::string error;
    instrument.Faults().faults.push_back(*ParseFault("handshake:1-2:refuse", &error));
    for (uint8_t expected : {boot::kRefused, boot::kRefused, boot::kAccepted}) {
        ASSERT_TRUE(Handshake());
        EXPECT_EQ(DrainBytes(), std::vector<Bytes>{Bytes{expected}});
    }
    // A refused handshake is logged like an accepted one, since the fault alters the reply and not
    // the request.
    EXPECT_EQ(instrument.LogOf("handshake").size(), 3u);
}

TEST_F(InstrumentTest, VanishOnARequestUnplugsBeforeAnswering)
{
    std::string error;
    instrument.Faults().faults.push_back(*ParseFault("echo:2:vanish", &error));
    ASSERT_TRUE(Handshake());
    // This echo is left in the queue on purpose, so that the unplugging has something to lose.
    ASSERT_TRUE(Send({0x42}));
    EXPECT_FALSE(Send({0x42}));
    EXPECT_TRUE(instrument.Vanished());
    EXPECT_FALSE(instrument.NextReportTime());  // queued replies are lost with it
    EXPECT_FALSE(instrument.HostReport(HostReports({0x42})[0], 0));
    // The request that triggers the fault is logged before the instrument goes, so both are here
    // although the second was never answered.
    EXPECT_EQ(instrument.LogOf("echo").size(), 2u);
}

TEST_F(InstrumentTest, VanishAfterReportsCountsBothWays)
{
    // Reports from the host and to the host share one count, and the report that reaches the limit
    // fails itself.
    instrument.Faults().vanishAfterReports = 3;
    ASSERT_TRUE(Handshake());  // report 1
    instrument.PopReport();    // report 2
    EXPECT_FALSE(Send({0x42})); // report 3: gone
    EXPECT_TRUE(instrument.Vanished());
}

// A reply delayed past the time-out is missed by ReadData, and the next read
// finds it instead of its own answer: the reason programmers check echoes.
TEST(InstrumentOverTheLink, DelayedReplyMissesTheReportTimeout)
{
    // Backend and CommonUsb share this clock, so waiting only moves its time forward and the test
    // can check exact times without sleeping.
    VirtualClock clock;
    InProcessBackend backend(clock);
    // The instrument needs the ids that CommonUsb looks for, or EnsureOpen would not find it.
    Instrument& instrument = backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId),
                                                    static_cast<uint16_t>(g_usbProductId), "", 0});
    instrument.Faults().faults.push_back({"status", 1, 1, FaultAction::DelayReply, 0, 0, 0, 1500});
    CommonUsb usb(backend, clock);
    usb.EnsureOpen();
    ASSERT_TRUE(usb.IsOpen());
    const uint8_t status[4] = {boot::kStatus, boot::kRunSucceeded, 0, 0};
    uint8_t reply[4] = {};
    ASSERT_EQ(usb.WriteData(status, 4), 4);
    // The reply is ready at 1500, after the time-out, so this read gives up with the clock at
    // kReportTimeoutMs. The reply stays queued, and the second read waits only for the rest of the
    // 1500 ms.
    EXPECT_EQ(usb.ReadData(reply, 4), kReadWrongLength);
    EXPECT_EQ(clock.NowMs(), kReportTimeoutMs);
    EXPECT_EQ(usb.ReadData(reply, 4), kReadComplete);  // the late one
    EXPECT_EQ(clock.NowMs(), 1500u);
}

} // namespace
} // namespace tavro::sim
