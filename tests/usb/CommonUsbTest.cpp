// Framing, results and time-outs of the report exchange, against a scripted
// device that sits behind the same HID backend interface as the real one.

#include "common/Wire.h"
#include "sim/InProcessBackend.h"
#include "usb/CommonUsb.h"

#include <gtest/gtest.h>

#include <deque>

namespace tavro {
namespace {

// A device that records the reports written and replays scripted replies.
class ScriptedDevice final : public HidDevice {
public:
    // Kept outside the device, because CommonUsb owns and closes the device while a test still has
    // to script replies and look at what was written.
    struct Shared {
        std::vector<Report> written;
        std::deque<Report> replies;
        std::deque<HidIo> writeResults;  // Ok when empty
        bool readFails = false;
    };
    explicit ScriptedDevice(Shared& shared, Clock& clock) : m_shared(shared), m_clock(clock) {}
    HidIo Write(const Report& report, uint32_t timeoutMs) override
    {
        // Recorded before the result is chosen, so a report that times out or fails counts as
        // written too.
        m_shared.written.push_back(report);
        if (m_shared.writeResults.empty())
            return HidIo::Ok;
        const HidIo result = m_shared.writeResults.front();
        m_shared.writeResults.pop_front();
        // Only a time-out uses up time, and on the virtual clock, so a test can measure the wait
        // exactly.
        if (result == HidIo::Timeout)
            m_clock.SleepMs(timeoutMs);
        return result;
    }
    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
        // Checked before the replies: an error comes at once, without waiting, and leaves queued
        // replies where they are.
        if (m_shared.readFails)
            return HidIo::Error;
        // With nothing queued the device is silent: the read lasts its whole time and leaves the
        // caller's report as it was.
        if (m_shared.replies.empty()) {
            m_clock.SleepMs(timeoutMs);
            return HidIo::Timeout;
        }
        report = m_shared.replies.front();
        m_shared.replies.pop_front();
        return HidIo::Ok;
    }

private:
    Shared& m_shared;
    Clock& m_clock;
};

// Enumerate ignores the ids asked for, so the number in devices alone decides what CommonUsb
// finds. Each device opened works on the same shared script and record, which therefore survive a
// close and a new open.
class ScriptedBackend final : public HidBackend {
public:
    explicit ScriptedBackend(Clock& clock) : m_clock(clock) {}
    std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override
    {
        std::vector<HidDeviceInfo> out;
        for (int i = 0; i < devices; ++i)
            out.push_back({"scripted:" + std::to_string(i), 1, 2, "", "", 0});
        return out;
    }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo&, OpenFailure*) override
    {
        ++opens;
        return std::make_unique<ScriptedDevice>(shared, m_clock);
    }
    int devices = 1;
    int opens = 0;
    ScriptedDevice::Shared shared;

private:
    Clock& m_clock;
};

// Builds a report as the device sends it: offset in bytes 1 to 4, total in 5 to 8, then the chunk,
// with byte 0 left at zero. The host's reports have total and offset the other way round. The
// numbers are signed so that a case can send a total of -1. The chunk must hold at most
// kReportPayload bytes, the room behind the nine bytes of head.
Report DeviceReport(int32_t offset, int32_t total, std::vector<uint8_t> chunk)
{
    Report r{};
    wire::PutU32(&r[1], static_cast<uint32_t>(offset));
    wire::PutU32(&r[5], static_cast<uint32_t>(total));
    std::copy(chunk.begin(), chunk.end(), r.begin() + 9);
    return r;
}

class CommonUsbTest : public ::testing::Test {
protected:
    // The order matters: backend is built from clock, and usb from both.
    VirtualClock clock;
    ScriptedBackend backend{clock};
    CommonUsb usb{backend, clock};
    // Closing first gives every case a freshly opened device, whatever the case before left
    // behind. The first call closes with nothing open, which is allowed.
    void Open()
    {
        usb.CloseDevice();
        usb.EnsureOpen();
    }
};

// Every report of a message: 'Q', total, then offset (the host's order), and
// the next min(total - offset, 55) bytes; the receiver sees the whole message.
TEST_F(CommonUsbTest, WriteFraming)
{
    struct Case {
        uint32_t length;
        size_t reports;
    };
    // The lengths sit at the edges of a report: 55 bytes fill one, 56 need a second with a single
    // byte, and 4096 are 74 full reports and 26 bytes more. An empty message sends no report and
    // still returns 0.
    const std::vector<Case> cases = {{0, 0}, {1, 1}, {55, 1}, {56, 2}, {110, 2}, {4096, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        Open();
        backend.shared.written.clear();
        std::vector<uint8_t> message(c.length);
        // Bytes 55 places apart differ in this pattern, so a chunk that is repeated or swapped
        // with its neighbour shows up in the comparison.
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(usb.WriteData(message.data(), c.length), static_cast<int32_t>(c.length));
        ASSERT_EQ(backend.shared.written.size(), c.reports);
        std::vector<uint8_t> received;
        for (const Report& r : backend.shared.written) {
            EXPECT_EQ(r[0], kHostReportTag);
            EXPECT_EQ(wire::GetU32(&r[1]), c.length);
            // What has been put together so far is also the offset due next: for 56 bytes, the
            // second report must say 55.
            EXPECT_EQ(wire::GetU32(&r[5]), received.size());
            const size_t chunk = std::min<size_t>(c.length - received.size(), kReportPayload);
            received.insert(received.end(), r.begin() + 9, r.begin() + 9 + static_cast<std::ptrdiff_t>(chunk));
        }
        EXPECT_EQ(received, message);
        usb.CloseDevice();
    }
}

TEST_F(CommonUsbTest, WriteGoesOnAfterATimedOutReportAndStopsAtAnError)
{
    Open();
    // 120 bytes make three reports, of 55, 55 and 10 bytes. The one that times out is not sent
    // again, or four would be recorded, and the result is still the full length.
    std::vector<uint8_t> message(120, 0x33);
    backend.shared.writeResults = {HidIo::Timeout};
    EXPECT_EQ(usb.WriteData(message.data(), 120), 120);
    EXPECT_EQ(backend.shared.written.size(), 3u);
    EXPECT_EQ(clock.NowMs(), kReportTimeoutMs);  // the one wait that ran out
    backend.shared.written.clear();
    // The error on the second report keeps the third from being sent, and the result is -1, not
    // the 55 bytes that went through.
    backend.shared.writeResults = {HidIo::Ok, HidIo::Error};
    EXPECT_EQ(usb.WriteData(message.data(), 120), -1);
    EXPECT_EQ(backend.shared.written.size(), 2u);
}

// A device is there to be found, but WriteData does not open it by itself as ReadData does.
TEST_F(CommonUsbTest, WriteWithoutDeviceFails)
{
    const uint8_t byte = 1;
    EXPECT_EQ(usb.WriteData(&byte, 1), -1);
}

TEST_F(CommonUsbTest, ReadResults)
{
    // bytesCopied is checked for failed reads too, since a read that goes wrong leaves the chunks
    // already copied in the caller's buffer.
    struct Case {
        const char* name;
        std::vector<Report> replies;
        uint32_t length;
        int expected;
        size_t bytesCopied;
    };
    // A reply is complete only if its total equals the length asked for and each offset equals the
    // bytes copied so far. A chunk that does not fit is not copied in part: a total of 10 means a
    // chunk of 10 bytes, too many for a buffer of 4, so nothing arrives. With a total of 110 the
    // first chunk is 55 bytes, which fit a buffer of 55, yet the result is still the wrong length.
    const std::vector<Case> cases = {
        {"one byte", {DeviceReport(0, 1, {0xF1})}, 1, kReadComplete, 1},
        {"shorter than asked", {DeviceReport(0, 1, {0xF1})}, 4, kReadWrongLength, 1},
        {"total larger than asked copies nothing", {DeviceReport(0, 10, {1, 2, 3, 4})}, 4, kReadWrongLength, 0},
        {"out of order", {DeviceReport(55, 60, {1})}, 60, kReadWrongLength, 0},
        {"no answer", {}, 1, kReadWrongLength, 0},
        {"two reports", {DeviceReport(0, 60, std::vector<uint8_t>(55, 7)), DeviceReport(55, 60, {9, 9, 9, 9, 9})},
         60, kReadComplete, 60},
        {"second report repeats the first offset",
         {DeviceReport(0, 60, std::vector<uint8_t>(55, 7)), DeviceReport(0, 60, std::vector<uint8_t>(55, 7))}, 60,
         kReadWrongLength, 55},
        {"offset beyond the total", {DeviceReport(0, 60, std::vector<uint8_t>(55, 7)), DeviceReport(55, 50, {1})},
         60, kReadWrongLength, 55},
        {"negative total", {DeviceReport(0, -1, {1})}, 1, kReadWrongLength, 0},
        {"empty reply", {DeviceReport(0, 0, {})}, 1, kReadWrongLength, 0},
        {"reply stops half way", {DeviceReport(0, 60, std::vector<uint8_t>(55, 7))}, 60, kReadWrongLength, 55},
        // The first chunk of a longer reply fills the buffer exactly: still not the reply asked for.
        {"longer reply filling the buffer",
         {DeviceReport(0, 110, std::vector<uint8_t>(55, 7)), DeviceReport(55, 110, std::vector<uint8_t>(55, 8))}, 55,
         kReadWrongLength, 55},
        {"longer reply cut off by the time-out", {DeviceReport(0, 110, std::vector<uint8_t>(55, 7))}, 55,
         kReadWrongLength, 55},
        {"reports disagree on the total",
         {DeviceReport(0, 110, std::vector<uint8_t>(55, 7)), DeviceReport(55, 60, {9, 9, 9, 9, 9})}, 60,
         kReadWrongLength, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        // Replaces the whole queue, so reports that the case before left unread cannot answer this
        // one.
        backend.shared.replies.assign(c.replies.begin(), c.replies.end());
        // 0xAA marks bytes never written. No scripted chunk may contain it, or the count below
        // comes out too low.
        std::vector<uint8_t> buffer(c.length, 0xAA);
        EXPECT_EQ(usb.ReadData(buffer.data(), c.length), c.expected);
        const size_t copied = static_cast<size_t>(
            std::count_if(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0xAA; }));
        EXPECT_EQ(copied, c.bytesCopied);
        usb.CloseDevice();
    }
}

TEST_F(CommonUsbTest, LongReplyIsReassembledFrom75Reports)
{
    Open();
    std::vector<uint8_t> reply(4096);
    // Mixing in the high byte makes each block of 256 differ from the next: byte 0 is 0, byte 256
    // is 1. A plain counter would repeat and could hide a misplaced chunk.
    for (size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<uint8_t>(i ^ (i >> 8));
    for (size_t offset = 0; offset < reply.size(); offset += kReportPayload) {
        // The last chunk starts at 4070 and holds the remaining 26 bytes.
        const size_t chunk = std::min(reply.size() - offset, kReportPayload);
        backend.shared.replies.push_back(DeviceReport(static_cast<int32_t>(offset), 4096,
                                                      {reply.begin() + static_cast<std::ptrdiff_t>(offset),
                                                       reply.begin() + static_cast<std::ptrdiff_t>(offset + chunk)}));
    }
    ASSERT_EQ(backend.shared.replies.size(), 75u);
    std::vector<uint8_t> buffer(4096);
    EXPECT_EQ(usb.ReadData(buffer.data(), 4096), kReadComplete);
    EXPECT_EQ(buffer, reply);
}

// A failed transfer has its own result, apart from kReadWrongLength, which stands for silence as
// well as for a malformed reply.
TEST_F(CommonUsbTest, ReadErrorIsATransferFailure)
{
    Open();
    backend.shared.readFails = true;
    uint8_t byte = 0;
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadTransferFailed);
}

TEST_F(CommonUsbTest, SilentDeviceTimesOutAfterOneSecond)
{
    Open();
    uint8_t byte = 0;
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadWrongLength);
    // One time-out only: the read does not try again after a silent wait.
    EXPECT_EQ(clock.NowMs() - start, kReportTimeoutMs);
}

TEST_F(CommonUsbTest, TwentySilentSecondsInARowMeanTheInstrumentIsLost)
{
    Open();
    uint8_t byte = 0;
    // Nineteen unanswered reads, an answer, then silence again: the count starts afresh.
    for (int i = 0; i < 19; ++i)
        usb.ReadData(&byte, 1);
    backend.shared.replies.push_back(DeviceReport(0, 1, {0x42}));
    // This answer clears the count. Without that, the 19 silent reads that follow would make 38
    // and the instrument would already be lost.
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadComplete);
    for (int i = 0; i < 19; ++i)
        usb.ReadData(&byte, 1);
    EXPECT_FALSE(usb.InstrumentLost());
    // The twentieth silent read in a row crosses the limit.
    usb.ReadData(&byte, 1);
    EXPECT_TRUE(usb.InstrumentLost());

    // From then on every transfer fails at once, without touching the device.
    const uint64_t lostAt = clock.NowMs();
    const size_t written = backend.shared.written.size();
    // An answer is ready, but the read must fail without fetching it. It stays queued and serves
    // the read after ForgetSilence.
    backend.shared.replies.push_back(DeviceReport(0, 1, {0x42}));
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadTransferFailed);
    EXPECT_EQ(usb.WriteData(&byte, 1), -1);
    EXPECT_EQ(clock.NowMs(), lostAt);
    EXPECT_EQ(backend.shared.written.size(), written);

    // Ends the lost state without closing or opening the device.
    usb.ForgetSilence();
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadComplete);
}

// With two devices found, OpenDevice refuses before it opens either. ReadData, which tries to open
// one by itself, then reports kReadNotOpen instead of waiting for a reply.
TEST_F(CommonUsbTest, SeveralInstrumentsAreNeverPicked)
{
    backend.devices = 2;
    EXPECT_FALSE(usb.OpenDevice());
    EXPECT_EQ(backend.opens, 0);
    uint8_t byte = 0;
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadNotOpen);
}

// The device is opened for this one read, so IsOpen still says no afterwards.
TEST_F(CommonUsbTest, ReadOpensAClosedDeviceWithoutMarkingItOpen)
{
    backend.shared.replies.push_back(DeviceReport(0, 1, {0xF1}));
    uint8_t byte = 0;
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadComplete);
    EXPECT_FALSE(usb.IsOpen());
}

// The same exchange against the simulated instrument, which answers by itself instead of from a
// script.
TEST(VirtualInstrumentLink, HandshakeAndStatusRoundTrip)
{
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    sim::Instrument& instrument =
        backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 1});
    CommonUsb usb(backend, clock);
    usb.EnsureOpen();
    ASSERT_TRUE(usb.IsOpen());

    // The instrument records the second byte as the status, here 0x01. Four bytes fit one report,
    // and so does the reply.
    const uint8_t status[4] = {0x09, 0x01, 0, 0};
    ASSERT_EQ(usb.WriteData(status, 4), 4);
    uint8_t reply[4] = {};
    EXPECT_EQ(usb.ReadData(reply, 4), kReadComplete);
    ASSERT_EQ(instrument.StatusesReceived().size(), 1u);
    EXPECT_EQ(instrument.StatusesReceived()[0], 0x01);
    EXPECT_EQ(clock.NowMs(), 2u);  // one report each way at 1 ms

    // Only the reply of the second status is lost: the write still succeeds, and the read ends as
    // with a silent device.
    instrument.Faults().faults.push_back({"status", 2, 1, sim::FaultAction::DropReply});
    ASSERT_EQ(usb.WriteData(status, 4), 4);
    EXPECT_EQ(usb.ReadData(reply, 4), kReadWrongLength);

    // Unplugged while usb still holds it open: the write fails with -1, unlike a time-out, after
    // which it would go on.
    backend.Unplug(instrument);
    EXPECT_EQ(usb.WriteData(status, 4), -1);
}

} // namespace
} // namespace tavro
