// devices and --virtual, in process, against a socket server on a thread.

#include "cli/Backend.h"
#include "cli/CliResult.h"
#include "cli/Commands.h"
#if defined(TAVRO_HAVE_SOCKET_BACKEND) || defined(_WIN32)
#define TAVRO_TEST_SIM_SERVER
#include "sim/LocalServer.h"
#endif
#include "common/NativeFile.h"
#include "support/ScratchDir.h"
#include "support/JsonRuns.h"
#include "support/UsbIdsGuard.h"
#include "usb/CommonUsb.h"
#ifdef TAVRO_TEST_SIM_SERVER
#include "usb/SocketBackend.h"
#endif

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace tavro {
namespace {

namespace fs = std::filesystem;

using test::CliResult;

// Runs commands against simulated instruments. Serve() starts a server on its own thread over the
// folder that Devices() names, and Run() executes a command in this thread with a language file
// that sets the USB ids to 1209:7A70.
class DevicesCommand : public ::testing::Test {
protected:
    DevicesCommand()
    {
        std::ofstream(language) << "[Config]\nIDC_VID=1209\nIDC_PID=7A70\n";
    }
#ifdef TAVRO_TEST_SIM_SERVER
    ~DevicesCommand() override
    {
        // Stops a server that the test left running, also after a failed ASSERT. The order
        // matters: Run() must have returned and the thread been joined before the server it uses
        // is destroyed, and a thread still joinable at its destruction would end the program.
        if (server) {
            server->RequestStop();
            thread.join();
            server.reset();
        }
    }
    // Takes a product id and a serial number for each instrument; the vendor id is always 0x1209.
    // An earlier server must have been stopped and its thread joined, since assigning to a
    // joinable std::thread terminates the process.
    void Serve(const std::vector<std::pair<uint16_t, std::string>>& productsAndSerials)
    {
        std::vector<std::unique_ptr<sim::Instrument>> instruments;
        for (const auto& [pid, serial] : productsAndSerials)
            instruments.push_back(
                std::make_unique<sim::Instrument>(sim::InstrumentOptions{0x1209, pid, serial, 0}));
        server = std::make_unique<sim::LocalServer>(directory / "devices", std::move(instruments), clock);
        thread = std::thread([this] { server->Run(); });
    }
#endif
    CliResult Run(std::vector<std::string> args)
    {
        args.insert(args.begin(), {"--language", language.string()});
        std::ostringstream out, err;
        const int code = RunCli(args, out, err);
        test::RecordJsonRun(args, code, out.str());
        return {code, out.str(), err.str()};
    }
    std::string Devices() const { return (directory / "devices").string(); }

    // The order of these members matters: each path is built from the one above, and destruction
    // runs backwards, so the scratch directory and the clock outlast the server and the thread.
    test::ScratchDir scratch{"tavro-cli"};
    fs::path directory = scratch.Path();
    fs::path language = directory / "Test.ini";
#ifdef TAVRO_TEST_SIM_SERVER
    SystemClock clock;
    std::unique_ptr<sim::LocalServer> server;
    std::thread thread;
#endif
};

#ifdef TAVRO_TEST_SIM_SERVER

// How `devices` lists a served instrument: its file in the folder, ids, serial number.
std::string Listed(const std::string& serial)
{
    // Matches the end of a line, from the last separator on, so the folder in front does not
    // matter. The separator makes sure that S1 is the start of the file name and not the tail of a
    // longer one.
    return native::kSeparator + serial + sim::kInstrumentFileSuffix + "  1209:7A70  serial " + serial + "\n";
}

TEST_F(DevicesCommand, ListsMatchingInstruments)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, std::string>> instruments;
        int code;
        std::vector<std::string> listed;
        const char* err;
    };
    // Instruments with product id 7A71 do not count as matches: alone they give the same result as
    // an empty folder. Two matches still exit with success, and the remark about them goes to the
    // error stream. An empty "err" matches anything.
    const std::vector<Case> cases = {
        {"none", {}, kExitNoInstrument, {}, "No instrument found (USB id 1209:7A70 in "},
        {"other ids only", {{0x7A71, "X1"}}, kExitNoInstrument, {}, "No instrument found"},
        {"one", {{0x7A70, "S1"}}, kExitSuccess, {Listed("S1")}, ""},
        {"two",
         {{0x7A70, "S1"}, {0x7A71, "X1"}, {0x7A70, "S2"}},
         kExitSuccess,
         {Listed("S1"), Listed("S2")},
         "More than one instrument is attached"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Serve(c.instruments);
        // The global option also works after the command.
        const CliResult result = Run({"devices", "--virtual", Devices()});
        EXPECT_EQ(result.code, c.code) << result.err;
        for (const std::string& line : c.listed)
            EXPECT_NE(result.out.find(line), std::string::npos) << result.out;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
        if (c.listed.empty()) {
            EXPECT_TRUE(result.out.empty());
        }
        // The server is taken down within the loop because the next case starts another one on the
        // same folder and reuses the same thread member.
        server->RequestStop();
        thread.join();
        server.reset();
    }
}

TEST_F(DevicesCommand, FoundButHeldElsewhereIsNotAbsent)
{
    Serve({{0x7A70, "S1"}});
    SocketBackend other(Devices());
    const auto found = other.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 1u);
    // The handle has to stay alive until the command has run; it is what keeps the instrument in
    // use.
    auto held = other.Open(found[0], nullptr);
    ASSERT_TRUE(held);
    const CliResult result = Run({"--virtual", Devices(), "devices"});
    // The exit code is the same as for no instrument at all, so the streams have to tell the two
    // apart: the instrument is still listed, and the error says that it is in use, without a hint
    // about permissions.
    EXPECT_EQ(result.code, kExitNoInstrument);
    EXPECT_NE(result.out.find("serial S1"), std::string::npos);
    EXPECT_NE(result.err.find("found but cannot be opened: the instrument is in use"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find("No instrument found"), std::string::npos);
    EXPECT_EQ(result.err.find("udev"), std::string::npos);
}

#else
TEST(DevicesCommandOverSockets, ListsVirtualInstruments)
{
    GTEST_SKIP() << "tavro-sim serves no instruments in this build: it has no sockets on Windows yet";
}
#endif

TEST_F(DevicesCommand, MissingVirtualDirectoryIsAUsageError)
{
    // The folder is never created. A folder that exists but is empty gives kExitNoInstrument
    // instead.
    const CliResult result = Run({"devices", "--virtual", (directory / "nowhere").string()});
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_NE(result.err.find("nowhere"), std::string::npos);
}

// The hint for a refused instrument is the platform's: the udev rule on
// Linux, other programs holding the instrument on Windows.
#ifdef _WIN32
constexpr const char* kPermissionHint = "Windows refused access";
#else
constexpr const char* kPermissionHint = "70-tavro-update.rules";
#endif

TEST(OpenFailureHint, PlatformHintOnlyForUsbPermissionProblems)
{
    struct Case {
        const char* name;
        bool permissionDenied;
        const char* virtualDirectory;
        bool platformHint;
    };
    const std::vector<Case> cases = {
        {"usb, permission", true, "", true},
        {"usb, busy", false, "", false},
        {"virtual, permission", true, "/tmp/v", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CliContext context;
        context.virtualDirectory = c.virtualDirectory;
        // The hint needs both a denied permission and an empty virtualDirectory, which means real
        // USB. The word udev is expected only where paths have no drive letters, as the Windows
        // hint does not mention it.
        const std::string text = DescribeOpenFailure(context, {c.permissionDenied, "why"});
        EXPECT_NE(text.find("found but cannot be opened: why"), std::string::npos);
        EXPECT_EQ(text.find(kPermissionHint) != std::string::npos, c.platformHint) << text;
        EXPECT_EQ(text.find("udev") != std::string::npos, c.platformHint && !kPathsHaveDriveLetters) << text;
    }
}

TEST(ConfiguredIds, LanguageFileReplacesTheIdsItNames)
{
    test::UsbIdsGuard ids;
    test::ScratchDir scratch{"tavro-ids"};
    CliContext context;
    // The id may carry a 0x prefix and lower-case digits; it is reported as four upper-case
    // digits, so 0x0abc reads 0ABC.
    context.language.SetFilePath(scratch.WriteFile("ids.ini", "[Config]\nIDC_PID=0x0abc\n"));
    ApplyConfiguredUsbIds(context);
    EXPECT_EQ(ConfiguredUsbIds(), "1209:0ABC");  // the vendor id keeps its default
}

TEST_F(DevicesCommand, AnIdThatIsNoUsbIdIsAUsageError)
{
    test::UsbIdsGuard ids;
    // Opening the file again without append mode replaces what the constructor wrote. The folder
    // passed to --virtual does exist, so the id is the only thing left to refuse.
    std::ofstream(language) << "[Config]\nIDC_VID=1209\nIDC_PID=xyz\n";
    const CliResult result = Run({"devices", "--virtual", directory.string()});
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_EQ(result.err, "IDC_PID=xyz in " + language.string() + " is not a 16-bit hexadecimal USB id\n");
    EXPECT_EQ(result.out, "");
}

} // namespace
} // namespace tavro
