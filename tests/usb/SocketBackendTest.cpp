// The socket backend and tavro-sim's server around what can go wrong on the
// link: leftovers of a killed server, strangers in the directory, a second
// client, a second server.

#include "sim/SocketServer.h"
#include "support/ScratchDir.h"
#include "usb/SocketBackend.h"
#include "usb/UnixSocket.h"
#include "usb/VirtualDeviceProtocol.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tavro {
namespace {

namespace fs = std::filesystem;

class SocketBackendTest : public ::testing::Test {
protected:
    ~SocketBackendTest() override { Stop(); }
    void Serve(std::vector<std::string> serials, uint16_t vid = 0x1209, uint16_t pid = 0x7A70)
    {
        std::vector<std::unique_ptr<sim::Instrument>> instruments;
        for (const auto& serial : serials)
            instruments.push_back(std::make_unique<sim::Instrument>(sim::InstrumentOptions{vid, pid, serial, 0}));
        server = std::make_unique<sim::SocketServer>(directory, std::move(instruments), clock);
        thread = std::thread([this] { server->Run(); });
    }
    void Stop()
    {
        if (!server)
            return;
        server->RequestStop();
        thread.join();
        server.reset();
    }

    test::ScratchDir scratch{"tavro-sock"};
    fs::path directory = scratch.Path();
    SystemClock clock;
    std::unique_ptr<sim::SocketServer> server;
    std::thread thread;
    SocketBackend backend{""};
};

TEST_F(SocketBackendTest, ListsLiveInstrumentsOnlyWithTheirAnnouncedIds)
{
    Serve({"B2", "A1"});
    // A socket left by a killed server: it exists but refuses connections.
    { UniqueFd stale = ListenUnix(directory / "dead.sock", nullptr); }
    std::ofstream(directory / "notes.sock") << "not a socket";
    std::ofstream(directory / "readme.txt") << "ignored";

    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, (directory / "A1.sock").string());  // in name order
    EXPECT_EQ(found[0].serialNumber, "A1");
    EXPECT_EQ(found[1].serialNumber, "B2");
    EXPECT_EQ(found[1].vendorId, 0x1209);
    EXPECT_EQ(found[1].productId, 0x7A70);
    EXPECT_TRUE(sockets.Enumerate(0x1209, 0x7A71).empty());
    EXPECT_TRUE(SocketBackend(directory / "missing").Enumerate(0x1209, 0x7A70).empty());
}

TEST_F(SocketBackendTest, SecondClientIsToldTheInstrumentIsInUse)
{
    Serve({"S1"});
    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 1u);
    OpenFailure failure;
    auto first = sockets.Open(found[0], &failure);
    ASSERT_TRUE(first) << failure.text;
    EXPECT_FALSE(sockets.Open(found[0], &failure));
    EXPECT_NE(failure.text.find("in use"), std::string::npos);
    first.reset();
    // Released with the connection; the server notices on its next turn.
    std::unique_ptr<HidDevice> second;
    for (int i = 0; i < 200 && !second; ++i) {
        second = sockets.Open(found[0], &failure);
        if (!second)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(second) << failure.text;
}

TEST_F(SocketBackendTest, OpeningAGoneInstrumentSaysSo)
{
    Serve({"S1"});
    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 1u);
    Stop();  // the sockets go with the server
    EXPECT_FALSE(fs::exists(found[0].path));
    OpenFailure failure;
    EXPECT_FALSE(sockets.Open(found[0], &failure));
    EXPECT_FALSE(failure.permissionDenied);
    EXPECT_FALSE(failure.busy);
    EXPECT_NE(failure.text.find("gone"), std::string::npos);
}

TEST_F(SocketBackendTest, PermissionDeniedIsToldApart)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens every socket";
    Serve({"S1"});
    const fs::path path = server->SocketPath(0);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 1u);
    OpenFailure failure;
    EXPECT_FALSE(sockets.Open(found[0], &failure));
    EXPECT_TRUE(failure.permissionDenied);
}

TEST_F(SocketBackendTest, ServerReplacesLeftoversButNotALiveServer)
{
    { UniqueFd stale = ListenUnix(directory / "S1.sock", nullptr); }
    Serve({"S1"});  // takes over the leftover
    std::vector<std::unique_ptr<sim::Instrument>> again;
    again.push_back(std::make_unique<sim::Instrument>(sim::InstrumentOptions{1, 2, "S1", 0}));
    try {
        sim::SocketServer second(directory, std::move(again), clock);
        FAIL() << "a second server took over a live socket";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already served"), std::string::npos) << e.what();
    }
    EXPECT_EQ(SocketBackend(directory).Enumerate(0x1209, 0x7A70).size(), 1u);
}

TEST_F(SocketBackendTest, ServerRefusesSerialsThatAreNoFileNames)
{
    for (const std::string& serial : std::vector<std::string>{"", "..", "a/b", std::string(64, 'x')}) {
        SCOPED_TRACE(serial);
        std::vector<std::unique_ptr<sim::Instrument>> instruments;
        instruments.push_back(std::make_unique<sim::Instrument>(sim::InstrumentOptions{1, 2, serial, 0}));
        EXPECT_THROW(sim::SocketServer(directory, std::move(instruments), clock), std::runtime_error);
    }
    EXPECT_TRUE(fs::is_empty(directory));
}

} // namespace
} // namespace tavro
