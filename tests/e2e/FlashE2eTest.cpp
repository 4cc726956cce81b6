// The real command line flashes packages into a real tavro-sim process: the
// flash dumps, the 09 status and the request log tell what reached the
// instrument.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace tavro::test {
namespace {

bool Prefix(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& data)
{
    return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
}

// The demo A2 configuration with one section's header and lines taken out.
std::vector<uint8_t> A2ConfigWithout(const std::string& section)
{
    const auto bytes = DemoConfig("A2.ini");
    std::string text(bytes.begin(), bytes.end());
    const size_t start = text.find("[" + section + "]");
    const size_t end = text.find('[', start + 1);
    text.erase(start, end - start);
    return {text.begin(), text.end()};
}

class FlashE2e : public ::testing::Test {
protected:
    std::string Package(const std::vector<std::pair<std::string, std::string>>& tagsAndConfigs)
    {
        std::vector<std::pair<std::string, std::vector<uint8_t>>> parts;
        for (const auto& [tag, config] : tagsAndConfigs)
            parts.push_back({tag, DemoConfig(config)});
        return PackageOf(parts);
    }
    std::string PackageOf(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& tagsAndConfigs)
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "KIT", "TEMPO"}, {}};
        for (const auto& [tag, config] : tagsAndConfigs) {
            const auto& data = tag == "A1" ? a1 : tag == "A2" ? a2 : c1;
            contents.parts.push_back({tag, config, data, {}, {}});
        }
        const auto path = temp.Path() / "update.DAT";
        std::string error;
        EXPECT_TRUE(WritePackage(path, contents, &error)) << error;
        return path.string();
    }

    // Starts tavro-sim with fast erases and the given extra arguments.
    std::unique_ptr<SimProcess> StartSim(std::vector<std::string> extra = {}, const std::string& eraseMs = "20")
    {
        std::vector<std::string> args = {"--dump-dir", Dumps().string(), "--erase-ms", eraseMs};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(Sockets(), args);
        EXPECT_TRUE(sim->Ready()) << sim->Err();
        return sim;
    }
    // Stops tavro-sim cleanly, so it writes its dumps.
    void StopSim(SimProcess& sim) { ASSERT_TRUE(sim.Stop()); }
    ProcessResult Flash(const std::string& package)
    {
        return RunProcess(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets()}, 60000);
    }

    std::string Sockets() const { return (temp.Path() / "sockets").string(); }
    std::filesystem::path Dumps() const { return temp.Path() / "dumps"; }
    std::string Requests() const { return ReadText(Dumps() / "requests.log"); }

    ScratchDir temp{"tavro-e2e"};
    const std::vector<uint8_t> a1 = Pattern(10000, 1);
    const std::vector<uint8_t> a2 = Pattern(150000, 2);
    const std::vector<uint8_t> c1 = Pattern(70000, 3);
};

TEST_F(FlashE2e, ThreePartsReachTheInstrument)
{
    const std::string package = Package({{"A1", "A1.ini"}, {"A2", "A2.ini"}, {"C1", "C1.ini"}});
    auto sim = StartSim();
    const ProcessResult run = Flash(package);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Update succeeded."), std::string::npos) << run.out;
    StopSim(*sim);

    EXPECT_TRUE(Prefix(ReadFileBytes(Dumps() / "A1.bin"), a1));
    EXPECT_TRUE(Prefix(ReadFileBytes(Dumps() / "A2.bin"), a2));
    EXPECT_TRUE(Prefix(ReadFileBytes(Dumps() / "C1.bin"), c1));
    EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "00\n");
}

TEST_F(FlashE2e, AFailedSecondPartLeavesTheThirdUntouched)
{
    const std::string package = Package({{"A1", "A1.ini"}, {"A2", "A2.ini"}, {"C1", "C1.ini"}});
    auto sim = StartSim({"--fault", "handshake:2+:refuse"});
    const ProcessResult run = Flash(package);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Error: The update failed."), std::string::npos) << run.out;
    StopSim(*sim);

    EXPECT_TRUE(Prefix(ReadFileBytes(Dumps() / "A1.bin"), a1));
    EXPECT_EQ(Requests().find(" c1."), std::string::npos);
    EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "01\n");
}

// A failed run's outcome names the part it stopped in and that part's own
// error, not what became of the failed status after it (here the instrument
// is gone, so the status cannot go out either); the JSON ends with the
// failure as an error object, as after every other failure.
TEST_F(FlashE2e, AFailedRunNamesItsPartAndEndsWithAnError)
{
    const std::string package = Package({{"A1", "A1.ini"}, {"A2", "A2.ini"}, {"C1", "C1.ini"}});
    auto sim = StartSim({"--fault", "a2.pack_data:3:vanish"});
    const ProcessResult run = RunProcess(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets(), "--json"}, 60000);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const size_t outcome = run.out.find("{\"type\":\"outcome\",\"serial\":\"SIM0001\",\"port\":\"sim-1\","
                                        "\"result\":\"failed\",\"ms\":");
    ASSERT_NE(outcome, std::string::npos) << run.out;
    EXPECT_NE(run.out.find(",\"part\":2,\"parts\":3,\"family\":\"A2\",\"message\":\"", outcome), std::string::npos)
        << run.out;
    ASSERT_NE(outcome, std::string::npos) << run.out;
    const std::string rest = run.out.substr(outcome);
    const std::string outcomeLine = rest.substr(0, rest.find('\n'));
    EXPECT_EQ(outcomeLine.find("09 command"), std::string::npos) << outcomeLine;
    const std::string last = rest.substr(outcomeLine.size() + 1);
    EXPECT_EQ(last.rfind("{\"type\":\"error\",\"code\":1,\"key\":\"failed\",\"message\":\"Update failed in part 2/3 A2: ", 0),
              0u)
        << last;
    EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;
}

TEST_F(FlashE2e, AC1FailureEndsWithoutStatus)
{
    const std::string package = Package({{"C1", "C1.ini"}});
    auto sim = StartSim({"--fault", "c1.setup:*:refuse"});
    const ProcessResult run = Flash(package);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Error: Update failed."), std::string::npos) << run.out;
    StopSim(*sim);
    EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "");
}

TEST_F(FlashE2e, KillingTheInstrumentMidRunEndsTheCommand)
{
    const std::string package = Package({{"A2", "A2.ini"}});
    auto sim = StartSim({}, "300");
    ChildProcess flash(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets()});
    ASSERT_TRUE(WaitUntil([&] { return flash.Out().find(" part 1/") != std::string::npos; }, 30000)) << flash.Out();
    ASSERT_TRUE(sim->Kill());
    const auto exit = flash.Wait(60000);
    ASSERT_TRUE(exit.has_value()) << "flash hung after the instrument vanished";
    EXPECT_EQ(*exit, 1) << flash.Out() << flash.Err();
}

// The rehearsal ends with its own outcome, never with advice for an
// instrument it did not touch, and --trace records its reports.
TEST_F(FlashE2e, ADryRunRehearsesWithoutAnInstrument)
{
    const std::string trace = (temp.Path() / "rehearsal.txt").string();
    const ProcessResult good =
        RunProcess(TAVRO_CLI_PATH, {"flash", Package({{"A1", "A1.ini"}, {"A2", "A2.ini"}, {"C1", "C1.ini"}}),
                                    "--dry-run", "--trace", trace});
    EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
    EXPECT_NE(good.out.find("Rehearsal succeeded; nothing was written to any instrument. The update's protocol "
                            "takes about "),
              std::string::npos)
        << good.out;
    EXPECT_EQ(good.out.find("Switch the instrument off and on again"), std::string::npos) << good.out;
    EXPECT_NE(ReadText(trace).find(" out  51 "), std::string::npos);
    // Its progress names each part as the real run's does.
    EXPECT_NE(good.out.find("part 3/3 C1"), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("part 0/"), std::string::npos) << good.out;

    // A sector list of one entry is a configuration error the real run would hit.
    auto config = A2ConfigWithout("Sector Address List");
    const std::string oneSector = "[Sector Address List]\r\n0x00000\r\n";
    config.insert(config.end(), oneSector.begin(), oneSector.end());
    const ProcessResult bad = RunProcess(TAVRO_CLI_PATH, {"flash", PackageOf({{"A2", config}}), "--dry-run"});
    EXPECT_EQ(bad.exitCode, 1) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("some fault errors in configure file"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("Rehearsal failed; nothing was written to any instrument."), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("takes about"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("repeat the update"), std::string::npos) << bad.out;
    const ProcessResult json =
        RunProcess(TAVRO_CLI_PATH, {"flash", PackageOf({{"A2", config}}), "--dry-run", "--json"});
    EXPECT_EQ(json.exitCode, 1) << json.out << json.err;
    EXPECT_NE(json.out.find("{\"type\":\"rehearsal\",\"result\":\"failed\"}\n{\"type\":\"error\",\"code\":1,"
                            "\"key\":\"failed\",\"message\":\"The rehearsal failed in part 1/1 A2: "),
              std::string::npos)
        << json.out;
}

TEST_F(FlashE2e, TheContinueQuestionIsAnsweredNoWithoutATerminalUnlessYes)
{
    const std::string package = PackageOf({{"A2", A2ConfigWithout("Flash Modle")}});
    auto sim = StartSim();
    const ProcessResult no = Flash(package);
    EXPECT_EQ(no.exitCode, 1) << no.out << no.err;
    EXPECT_NE(no.out.find("answered No"), std::string::npos) << no.out;

    const ProcessResult yes = RunProcess(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets(), "--yes"}, 60000);
    EXPECT_EQ(yes.exitCode, 0) << yes.out << yes.err;
    EXPECT_NE(yes.out.find("answered Yes"), std::string::npos) << yes.out;
}

TEST_F(FlashE2e, JsonLinesAndATraceOfEveryReport)
{
    const std::string package = Package({{"A1", "A1.ini"}});
    const std::string trace = (temp.Path() / "trace.txt").string();
    auto sim = StartSim();
    const ProcessResult run =
        RunProcess(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets(), "--json", "--trace", trace}, 60000);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    size_t lines = 0;
    for (size_t start = 0; start < run.out.size(); ++lines) {
        const size_t end = run.out.find('\n', start);
        const std::string line = run.out.substr(start, end - start);
        EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
        start = end == std::string::npos ? run.out.size() : end + 1;
    }
    EXPECT_GT(lines, 3u);
    EXPECT_NE(run.out.find("{\"type\":\"outcome\",\"serial\":\"SIM0001\",\"port\":\"sim-1\",\"result\":\"succeeded\","
                           "\"ms\":"),
              std::string::npos)
        << run.out;

    const std::string traced = ReadText(trace);
    EXPECT_NE(traced.find(" out  51 "), std::string::npos);  // a host report, 'Q' first
    EXPECT_NE(traced.find(" in   00 "), std::string::npos);
}

// -q leaves the outcome alone on the output; -v adds every report on the
// error stream; a bare --wait before the package waits instead of taking it.
TEST_F(FlashE2e, QuietVerboseAndABareWait)
{
    const std::string package = Package({{"A1", "A1.ini"}});
    auto sim = StartSim();
    const ProcessResult quiet = RunProcess(TAVRO_CLI_PATH, {"flash", "-q", package, "--virtual", Sockets()}, 60000);
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "Update succeeded.\n");

    const ProcessResult verbose =
        RunProcess(TAVRO_CLI_PATH, {"flash", "--wait", package, "-v", "--virtual", Sockets()}, 60000);
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_NE(verbose.out.find("Update succeeded."), std::string::npos) << verbose.out;
    EXPECT_NE(verbose.err.find(" out  51 "), std::string::npos) << verbose.err;
    EXPECT_EQ(verbose.out.find(" out  51 "), std::string::npos);
}

TEST_F(FlashE2e, WaitingForAnAbsentInstrumentGivesUp)
{
    std::filesystem::create_directories(Sockets());
    const ProcessResult run =
        RunProcess(TAVRO_CLI_PATH, {"flash", Package({{"A1", "A1.ini"}}), "--virtual", Sockets(), "--wait=1"});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(run.err.find("No instrument found"), std::string::npos) << run.err;
    // Virtual instruments have no USB cable and no keys: the advice is the
    // simulator's (the keys' sentence is TerminalTexts' test's).
    EXPECT_NE(run.err.find("Serve a virtual instrument there: tavro-sim --dir " + Sockets()), std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("over USB"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Update button"), std::string::npos) << run.err;
}

// A stop while flash still waits for its instrument: nothing was sent, so
// there is nothing to warn of; one instrument or several chosen by serial.
TEST_F(FlashE2e, AStopWhileWaitingSaysNothingWasSent)
{
    const std::string package = Package({{"A1", "A1.ini"}});
    std::filesystem::create_directories(Sockets());
    for (const std::vector<std::string>& choice :
         {std::vector<std::string>{}, std::vector<std::string>{"--serial", "SIM0001", "--serial", "SIM0002"}}) {
        SCOPED_TRACE(choice.size());
        std::vector<std::string> args = {"flash", package, "--virtual", Sockets(), "--wait=60"};
        args.insert(args.end(), choice.begin(), choice.end());
        ChildProcess flash(TAVRO_CLI_PATH, args);
        // Several chosen instruments wait without a word; give the wait a moment to begin.
        if (choice.empty())
            ASSERT_TRUE(WaitUntil([&] { return flash.Out().find("Waiting") != std::string::npos; })) << flash.Out();
        else
            WaitUntil([] { return false; }, 1000);
        ASSERT_TRUE(flash.Interrupt());
        const auto exit = flash.Wait(10000);
        ASSERT_TRUE(exit.has_value()) << "flash went on waiting";
        EXPECT_EQ(*exit, 130) << flash.Out() << flash.Err();
        EXPECT_NE(flash.Err().find("stopped while waiting; nothing was sent"), std::string::npos) << flash.Err();
        EXPECT_EQ(flash.Err().find("run it again"), std::string::npos) << flash.Err();
    }
}

#ifndef _WIN32
// A lost reader or terminal costs the output, never the update: with the
// reader of -v gone after three lines, and with a hang-up mid-run, the run
// goes to its end, the instrument holds the package and the success status,
// the exit code says so and the private directory goes.
TEST_F(FlashE2e, ALostReaderOrTerminalLetsTheUpdateFinish)
{
    const std::string package = Package({{"A1", "A1.ini"}, {"A2", "A2.ini"}, {"C1", "C1.ini"}});
    const std::filesystem::path tmp = temp.Path() / "tmp";
    std::filesystem::create_directories(tmp);
    const ScopedEnvironment privateTmp(kTempVariable, tmp.string());
    auto sim = StartSim({}, "300");

    const ProcessResult piped = RunProcess(
        "/bin/bash", {"-c", "\"$0\" flash \"$1\" --virtual \"$2\" -v 2>&1 | head -3; exit \"${PIPESTATUS[0]}\"",
                      TAVRO_CLI_PATH, package, Sockets()},
        60000);
    EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;
    EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 3) << piped.out;

    ChildProcess flash(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets()});
    ASSERT_TRUE(WaitUntil([&] { return flash.Out().find(" part 2/") != std::string::npos; }, 30000)) << flash.Out();
    ASSERT_TRUE(flash.Signal(SIGHUP));
    const auto exit = flash.Wait(60000);
    ASSERT_TRUE(exit.has_value()) << "flash did not finish";
    EXPECT_EQ(*exit, 0) << flash.Out() << flash.Err();

    std::string left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp))
        left += " " + entry.path().string();
    EXPECT_EQ(left, "") << "the private directory was left behind";
    StopSim(*sim);
    EXPECT_TRUE(Prefix(ReadFileBytes(Dumps() / "A1.bin"), a1));
    EXPECT_TRUE(Prefix(ReadFileBytes(Dumps() / "A2.bin"), a2));
    EXPECT_TRUE(Prefix(ReadFileBytes(Dumps() / "C1.bin"), c1));
    EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "00\n00\n");
}
#endif

// Signals during a run (Ctrl+C and Ctrl+Break on Windows): the first stops
// it at its next safe point and the instrument gets the failed status; a
// second one ends the process at once. Either way the private temporary directory
// goes and the exit code is 130.
enum class Stop { Interrupt, Terminate };

struct SignalCase {
    const char* name;
    std::vector<Stop> stops;
    std::vector<std::string> simArgs;
    const char* statuses;  // empty: not checked
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class FlashSignals : public FlashE2e, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(FlashSignals, InterruptTheRunAndLeaveNothingBehind)
{
    const SignalCase& c = GetParam();
    const bool terminates = std::find(c.stops.begin(), c.stops.end(), Stop::Terminate) != c.stops.end();
    if (terminates && !ConsoleBreakReachesChildren())
        GTEST_SKIP() << kNoConsoleBreak;
    const std::string package = Package({{"A2", "A2.ini"}});
    const std::filesystem::path tmp = temp.Path() / "tmp";
    std::filesystem::create_directories(tmp);
    const ScopedEnvironment privateTmp(kTempVariable, tmp.string());
    auto sim = StartSim(c.simArgs, "300");
    ChildProcess flash(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets()});
    ASSERT_TRUE(WaitUntil([&] { return flash.Out().find(" part 1/") != std::string::npos; }, 30000)) << flash.Out();
    for (size_t i = 0; i < c.stops.size(); ++i) {
        // Two signals of one kind sent together may reach the process as one.
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(c.stops[i] == Stop::Interrupt ? flash.Interrupt() : flash.Terminate());
    }
    const auto exit = flash.Wait(30000);
    ASSERT_TRUE(exit.has_value()) << "flash did not stop";
    EXPECT_EQ(*exit, 130) << flash.Out() << flash.Err();
    EXPECT_NE(flash.Err().find("Update interrupted; run it again before using the instrument"), std::string::npos)
        << flash.Err();
    std::string left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp))
        left += " " + entry.path().string();
    EXPECT_EQ(left, "") << "the private directory was left behind";
    StopSim(*sim);
    if (c.statuses[0] != '\0') {
        EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), c.statuses);
    }
}

// Every erase check lost: the run sits in a read time-out when the second signal comes.
const std::vector<std::string> kEraseChecksLost = {"--fault", "a2.erase_check:*:drop"};

INSTANTIATE_TEST_SUITE_P(
    Signals, FlashSignals,
    ::testing::Values(SignalCase{"Interrupt", {Stop::Interrupt}, {}, "01\n"},
                      SignalCase{"Terminate", {Stop::Terminate}, {}, "01\n"},
                      SignalCase{"ASecondSignal", {Stop::Interrupt, Stop::Terminate}, kEraseChecksLost, ""},
                      SignalCase{"ASecondInterrupt", {Stop::Interrupt, Stop::Interrupt}, kEraseChecksLost, ""}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavro::test
