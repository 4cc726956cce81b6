// tavro-sim as a real process: its sockets come and go with it, the socket
// backend talks to it, and it leaves its dumps behind.

#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"
#include "sim/StandardInstrument.h"
#include "protocol/BootFirmware.h"
#include "usb/CommonUsb.h"
#include "usb/SocketBackend.h"

#include <gtest/gtest.h>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// Starts tavro-sim as a child process and checks it from outside: through the socket backend, the
// files it leaves and its exit code. StartSim launches it on this test's own socket and dump
// folders, and Listed counts the instruments a client would find there at that moment.
class SimProcessTest : public ::testing::Test {
protected:
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method returns
    // the process. A sim that is not ready is therefore still handed back, and the test goes on.
    std::unique_ptr<SimProcess> StartSim(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--dump-dir", dumps.string()});
        auto sim = std::make_unique<SimProcess>(sockets, args);
        EXPECT_TRUE(sim->Ready()) << sim->Err();
        return sim;
    }
    size_t Listed()
    {
        return SocketBackend(sockets).Enumerate(static_cast<uint16_t>(kDefaultVendorId),
                                                static_cast<uint16_t>(kDefaultProductId)).size();
    }

    // Must stay ahead of the two paths: members are initialized in order of declaration, and both
    // are built from it.
    ScratchDir temp{"tavro-e2e"};
    fs::path sockets = temp.Path() / "devices";
    fs::path dumps = temp.Path() / "dumps";
};

TEST_F(SimProcessTest, ServesUntilTerminatedThenRemovesSocketsAfterDumping)
{
    auto sim = StartSim({"--serial", "E2E"});
    ASSERT_EQ(Listed(), 1u);
    {
        SystemClock clock;
        SocketBackend backend(sockets);
        CommonUsb usb(backend, clock);
        usb.EnsureOpen();
        ASSERT_TRUE(usb.IsOpen()) << usb.LastOpenFailure().text;
        // Goes out as 01 5A A5 A1, the bytes the request log is searched for below.
        const uint8_t handshake[] = {boot::kHandshake, boot::kEntryCode[0], boot::kEntryCode[1], 0xA1};
        uint8_t accepted = 0;
        ASSERT_EQ(usb.WriteData(handshake, sizeof handshake), 4);
        EXPECT_EQ(usb.ReadData(&accepted, 1), kReadComplete);
        EXPECT_EQ(accepted, boot::kAccepted);
        // The second byte is the reported status: 09 01 00 00 ends up as the line "01" in
        // statuses.txt.
        const uint8_t status[] = {boot::kStatus, boot::kRunFailed, 0, 0};
        uint8_t reply[4];
        ASSERT_EQ(usb.WriteData(status, 4), 4);
        EXPECT_EQ(usb.ReadData(reply, 4), kReadComplete);
        usb.CloseDevice();
    }
    ASSERT_TRUE(sim->Dump());
    // The sim writes its dump in its own time after the request, so the file is polled for instead
    // of read at once.
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(dumps / "statuses.txt"); }));
    EXPECT_EQ(ReadText(dumps / "statuses.txt"), "01\n");

    EXPECT_EQ(sim->Stop(), 0) << sim->Err();
    // The name is the --serial prefix followed by a four-digit number, so "E2E" gives E2E0001 for
    // the first instrument.
    EXPECT_FALSE(fs::exists(sockets / (std::string("E2E0001") + kDeviceSuffix)));
    EXPECT_EQ(Listed(), 0u);
    const std::string log = ReadText(dumps / "requests.log");
    EXPECT_NE(log.find(" handshake 015AA5A1\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" status 09010000\n"), std::string::npos) << log;
    for (const char* image : {"A1.bin", "A2.bin", "C1.bin"})
        EXPECT_TRUE(fs::exists(dumps / image)) << image;
}

TEST_F(SimProcessTest, KilledSimLeavesSocketsThatCountAsAbsent)
{
    auto sim = StartSim({"--count", "2"});
    ASSERT_EQ(Listed(), 2u);
    ASSERT_TRUE(sim->Kill());
    // The process must be gone before the checks, or its sockets might still answer.
    ASSERT_TRUE(sim->Wait(10000));
    EXPECT_TRUE(fs::exists(sockets / (std::string("SIM0001") + kDeviceSuffix)));  // left behind, refusing
    EXPECT_EQ(Listed(), 0u);
    // A new server takes the leftovers over.
    auto again = StartSim({});
    // Two socket files were left and one instrument is served now, so a leftover without a server
    // must not raise the count above 1.
    EXPECT_EQ(Listed(), 1u);
}

TEST_F(SimProcessTest, BadCommandLinesEndWithAMessage)
{
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // After the first case, each has a --dir, so the complaint is about the argument under test.
    std::vector<Case> cases = {
        {{}, "--dir"},
        {{"--dir", sockets.string(), "--fault", "handshake:0:drop"}, "bad fault"},
        {{"--dir", sockets.string(), "--chip-types", "Z9=1"}, "bad chip types"},
        {{"--dir", sockets.string(), "--serial", "a/b"}, "serial"},
    };
#ifndef _WIN32
    // A socket's path has a length limit; a pipe's name does not depend on the folder.
    cases.push_back({{"--dir", "/tmp/" + std::string(120, 'd')}, "too long"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // The limit turns a sim that wrongly accepts the arguments and keeps serving into a failed
        // check instead of a hang.
        const ProcessResult result = RunProcess(SimProgram(), c.args, 10000);
        EXPECT_FALSE(result.timedOut);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

// Both programs name the project's version; a usage error of tavro-sim is 2,
// as it is for the command line.
TEST(ProgramVersions, BothProgramsNameTheProjectVersion)
{
    // The first pair spells out its type so that the list has one; the second is converted to it.
    for (const auto& [program, name] : {std::pair<std::string, std::string>{SimProgram(), "tavro-sim"},
                                        {TAVRO_CLI_PATH, "tavro-update-cli"}}) {
        const ProcessResult version = RunProcess(program, {"--version"});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, std::string(name) + " " + TAVRO_VERSION + "\n");
    }
    EXPECT_EQ(RunProcess(SimProgram(), {"--dir", "/tmp", "--count", "99"}).exitCode, 2);
}

} // namespace
} // namespace tavro::test
