// Finding, opening and losing the instrument, through both ways of reaching a
// virtual one: in process (virtual time) and over tavro-sim's sockets (named
// pipes on Windows).

#include "sim/InProcessBackend.h"
#if defined(TAVRO_HAVE_SOCKET_BACKEND) || defined(_WIN32)
#define TAVRO_TEST_SIM_SERVER
#include "sim/LocalServer.h"
#endif
#include "support/ScratchDir.h"
#include "protocol/BootFirmware.h"
#include "usb/CommonUsb.h"
#ifdef TAVRO_TEST_SIM_SERVER
#include "usb/SocketBackend.h"
#endif

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

namespace tavro {
namespace {

namespace fs = std::filesystem;

const uint16_t kVid = static_cast<uint16_t>(kDefaultVendorId);
const uint16_t kPid = static_cast<uint16_t>(kDefaultProductId);

// Some virtual instruments behind a HID backend.
class Rig {
public:
    virtual ~Rig() = default;
    virtual HidBackend& Backend() = 0;
    virtual Clock& GetClock() = 0;
    // Returns once the instrument is gone for the backend's clients.
    virtual void Unplug(size_t index) = 0;
};

class InProcessRig final : public Rig {
public:
    explicit InProcessRig(const std::vector<sim::InstrumentOptions>& instruments)
    {
        for (const auto& options : instruments)
            m_backend.AddInstrument(options);
    }
    HidBackend& Backend() override { return m_backend; }
    Clock& GetClock() override { return m_clock; }
    void Unplug(size_t index) override { m_backend.Unplug(m_backend.Get(index)); }

private:
    VirtualClock m_clock;
    sim::InProcessBackend m_backend{m_clock};
};

#ifdef TAVRO_TEST_SIM_SERVER
// A socket server on its own thread, in a private directory.
class SocketRig final : public Rig {
public:
    explicit SocketRig(const std::vector<sim::InstrumentOptions>& instruments)
    {
        std::vector<std::unique_ptr<sim::Instrument>> made;
        for (const auto& options : instruments)
            made.push_back(std::make_unique<sim::Instrument>(options));
        m_server = std::make_unique<sim::LocalServer>(m_directory, std::move(made), m_clock);
        m_backend = std::make_unique<SocketBackend>(m_directory);
        m_thread = std::thread([this] { m_server->Run(); });
    }
    ~SocketRig() override
    {
        m_server->RequestStop();
        m_thread.join();
        m_server.reset();
    }
    HidBackend& Backend() override { return *m_backend; }
    Clock& GetClock() override { return m_clock; }
    void Unplug(size_t index) override
    {
        m_server->Unplug(index);
        // The server's loop closes the file and then the connections: the
        // unplug is seen by a client only once both are done.
        for (int i = 0; i < 2500 && !m_server->Gone(index); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(m_server->Gone(index));
        ASSERT_FALSE(fs::exists(m_server->SocketPath(index)));
    }

private:
    SystemClock m_clock;
    test::ScratchDir m_scratch{"tavro-sock"};
    fs::path m_directory = m_scratch.Path();
    std::unique_ptr<sim::LocalServer> m_server;
    std::unique_ptr<SocketBackend> m_backend;
    std::thread m_thread;
};
#endif

using RigFactory = std::function<std::unique_ptr<Rig>(const std::vector<sim::InstrumentOptions>&)>;

struct RigKind {
    const char* name;
    RigFactory make;
};

class DiscoveryTest : public ::testing::TestWithParam<RigKind> {
protected:
    void SetUp() override
    {
        if (!GetParam().make)
            GTEST_SKIP() << "tavro-sim has no transport on this system";
    }
};

bool ExchangeStatus(CommonUsb& usb)
{
    const uint8_t status[boot::kStatusLength] = {boot::kStatus, boot::kRunSucceeded, 0, 0};
    uint8_t reply[boot::kStatusReplyLength] = {};
    return usb.WriteData(status, sizeof status) == static_cast<int32_t>(sizeof status) &&
           usb.ReadData(reply, sizeof reply) == kReadComplete;
}

TEST_P(DiscoveryTest, FindsExactlyOneMatchingInstrument)
{
    struct Case {
        const char* name;
        std::vector<sim::InstrumentOptions> instruments;
        int find;
        bool opens;
        std::string serial;  // of the one found
        const char* failure;
    };
    const std::vector<Case> cases = {
        {"none", {}, kFindAtMostOne, false, "", "no instrument found"},
        {"one", {{kVid, kPid, "S1", 0}}, kFindAtMostOne, true, "S1", ""},
        {"two", {{kVid, kPid, "S1", 0}, {kVid, kPid, "S2", 0}}, kFindFailed, false, "", "more than one"},
        {"wrong vendor id", {{static_cast<uint16_t>(kVid + 1), kPid, "S1", 0}}, kFindAtMostOne, false, "",
         "no instrument found"},
        {"wrong product id", {{kVid, static_cast<uint16_t>(kPid ^ 0x0100), "S1", 0}}, kFindAtMostOne, false, "",
         "no instrument found"},
        {"one among others", {{kVid, 0x0001, "S1", 0}, {kVid, kPid, "S2", 0}}, kFindAtMostOne, true, "S2", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = GetParam().make(c.instruments);
        CommonUsb usb(rig->Backend(), rig->GetClock());
        HidDeviceInfo found;
        EXPECT_EQ(usb.FindDevice(found), c.find);
        if (c.find == kFindAtMostOne) {
            EXPECT_EQ(found.serialNumber, c.serial);
            EXPECT_EQ(found.path.empty(), !c.opens);
        }
        usb.EnsureOpen();
        EXPECT_EQ(usb.IsOpen(), c.opens);
        if (c.opens) {
            EXPECT_TRUE(ExchangeStatus(usb));
        } else {
            EXPECT_NE(usb.LastOpenFailure().text.find(c.failure), std::string::npos) << usb.LastOpenFailure().text;
            EXPECT_FALSE(usb.LastOpenFailure().permissionDenied);
            uint8_t byte = 0;
            EXPECT_EQ(usb.ReadData(&byte, 1), kReadNotOpen);
        }
        usb.CloseDevice();
    }
}

TEST_P(DiscoveryTest, InstrumentVanishingBetweenOpenAndTransfer)
{
    auto rig = GetParam().make({{kVid, kPid, "S1", 0}});
    CommonUsb usb(rig->Backend(), rig->GetClock());
    usb.EnsureOpen();
    ASSERT_TRUE(usb.IsOpen());
    ASSERT_TRUE(ExchangeStatus(usb));
    rig->Unplug(0);
    const uint8_t status[boot::kStatusLength] = {boot::kStatus, boot::kRunFailed, 0, 0};
    EXPECT_EQ(usb.WriteData(status, sizeof status), -1);
    uint8_t reply[boot::kStatusReplyLength] = {};
    EXPECT_EQ(usb.ReadData(reply, sizeof reply), kReadTransferFailed);
    usb.CloseDevice();
    EXPECT_FALSE(usb.OpenDevice());
    EXPECT_NE(usb.LastOpenFailure().text.find("no instrument found"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Backends, DiscoveryTest,
    ::testing::Values(RigKind{"InProcess",
                              [](const auto& instruments) { return std::make_unique<InProcessRig>(instruments); }},
#ifdef TAVRO_TEST_SIM_SERVER
                      RigKind{"Socket",
                              [](const auto& instruments) { return std::make_unique<SocketRig>(instruments); }}),
#else
                      RigKind{"Socket", nullptr}),
#endif
    [](const ::testing::TestParamInfo<RigKind>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavro
