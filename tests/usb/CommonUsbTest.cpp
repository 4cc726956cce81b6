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
    struct Shared {
        std::vector<Report> written;
        std::deque<Report> replies;
    };
    explicit ScriptedDevice(Shared& shared, Clock& clock) : m_shared(shared), m_clock(clock) {}
    HidIo Write(const Report& report, uint32_t) override
    {
        m_shared.written.push_back(report);
        return HidIo::Ok;
    }
    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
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
    VirtualClock clock;
    ScriptedBackend backend{clock};
    CommonUsb usb{backend, clock};
    void Open() { usb.m_bOpen = usb.OpenDevice(); }
};

TEST_F(CommonUsbTest, WriteCutsMessagesInto55ByteChunks)
{
    Open();
    std::vector<uint8_t> message(56);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(usb.WriteData(message.data(), 55), 55);
    ASSERT_EQ(backend.shared.written.size(), 1u);
    EXPECT_EQ(usb.WriteData(message.data(), 56), 56);
    ASSERT_EQ(backend.shared.written.size(), 3u);
    const Report& last = backend.shared.written.back();
    EXPECT_EQ(last[0], 0x51);
    EXPECT_EQ(wire::GetU32(&last[1]), 56u);  // host order: total, then offset
    EXPECT_EQ(wire::GetU32(&last[5]), 55u);
    EXPECT_EQ(last[9], 55);
    EXPECT_EQ(usb.WriteData(message.data(), 0), 0);
    EXPECT_EQ(backend.shared.written.size(), 3u);
}

TEST_F(CommonUsbTest, WriteWithoutDeviceFails)
{
    const uint8_t byte = 1;
    EXPECT_EQ(usb.WriteData(&byte, 1), -1);
}

TEST_F(CommonUsbTest, ReadResults)
{
    struct Case {
        const char* name;
        std::vector<Report> replies;
        uint32_t length;
        int expected;
        size_t bytesCopied;
    };
    const std::vector<Case> cases = {
        {"one byte", {DeviceReport(0, 1, {0xF1})}, 1, kReadComplete, 1},
        {"shorter than asked", {DeviceReport(0, 1, {0xF1})}, 4, kReadWrongLength, 1},
        {"total larger than asked copies nothing", {DeviceReport(0, 10, {1, 2, 3, 4})}, 4, kReadWrongLength, 0},
        {"out of order", {DeviceReport(55, 60, {1})}, 60, kReadWrongLength, 0},
        {"no answer", {}, 1, kReadWrongLength, 0},
        {"two reports", {DeviceReport(0, 60, std::vector<uint8_t>(55, 7)), DeviceReport(55, 60, {9, 9, 9, 9, 9})},
         60, kReadComplete, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open();
        backend.shared.replies.assign(c.replies.begin(), c.replies.end());
        std::vector<uint8_t> buffer(c.length, 0xAA);
        EXPECT_EQ(usb.ReadData(buffer.data(), c.length), c.expected);
        const size_t copied = static_cast<size_t>(
            std::count_if(buffer.begin(), buffer.end(), [](uint8_t b) { return b != 0xAA; }));
        EXPECT_EQ(copied, c.bytesCopied);
        usb.CloseDevice();
    }
}

TEST_F(CommonUsbTest, SilentDeviceTimesOutAfterOneSecond)
{
    Open();
    uint8_t byte = 0;
    const uint64_t start = clock.NowMs();
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadWrongLength);
    EXPECT_EQ(clock.NowMs() - start, kReportTimeoutMs);
}

TEST_F(CommonUsbTest, SeveralInstrumentsAreNeverPicked)
{
    backend.devices = 2;
    EXPECT_FALSE(usb.OpenDevice());
    EXPECT_EQ(backend.opens, 0);
    uint8_t byte = 0;
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadNotOpen);
}

TEST_F(CommonUsbTest, ReadOpensAClosedDeviceWithoutMarkingItOpen)
{
    backend.shared.replies.push_back(DeviceReport(0, 1, {0xF1}));
    uint8_t byte = 0;
    EXPECT_EQ(usb.ReadData(&byte, 1), kReadComplete);
    EXPECT_FALSE(usb.m_bOpen);
}

TEST(VirtualInstrumentLink, HandshakeAndStatusRoundTrip)
{
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    sim::Instrument& instrument =
        backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 1});
    CommonUsb usb(backend, clock);
    usb.m_bOpen = usb.OpenDevice();
    ASSERT_TRUE(usb.m_bOpen);

    const uint8_t status[4] = {0x09, 0x01, 0, 0};
    ASSERT_EQ(usb.WriteData(status, 4), 4);
    uint8_t reply[4] = {};
    EXPECT_EQ(usb.ReadData(reply, 4), kReadComplete);
    ASSERT_EQ(instrument.StatusesReceived().size(), 1u);
    EXPECT_EQ(instrument.StatusesReceived()[0], 0x01);
    EXPECT_EQ(clock.NowMs(), 2u);  // one report each way at 1 ms

    instrument.Faults().faults.push_back({"status", 2, 1, sim::FaultAction::DropReply});
    ASSERT_EQ(usb.WriteData(status, 4), 4);
    EXPECT_EQ(usb.ReadData(reply, 4), kReadWrongLength);

    backend.Unplug(instrument);
    EXPECT_EQ(usb.WriteData(status, 4), -1);
}

} // namespace
} // namespace tavro
