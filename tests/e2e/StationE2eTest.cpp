// The station against a scripted bench: tavro-sim plugs instruments into
// ports and pulls them out on command, as an operator does, and the station
// updates each once, keeps a line of the log for it and ends with the exit
// code of the whole session.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/JsonRuns.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

class StationE2e : public ::testing::Test {
protected:
    StationE2e()
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "", ""}, {}};
        contents.parts.push_back(
            {"A2", ReadFileBytes(fs::path(TAVRO_EXAMPLES_DIR) / "demo" / "A2.ini"), Pattern(40000, 3), {}, {}});
        std::string error;
        EXPECT_TRUE(WritePackage(package, contents, &error)) << error;
        fs::create_directory(tmp);
        std::ofstream(commands.string()).flush();
    }

    void StartSim(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--count", "0", "--commands", commands.string(), "--erase-ms", "20"};
        args.insert(args.end(), extra.begin(), extra.end());
        // No instrument at the start, so no "serving" line: its folder tells that it is up.
        sim = std::make_unique<SimProcess>(sockets, args, "");
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(sockets); })) << sim->Err();
    }
    void StartStation(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--virtual", sockets, "station", package, "--yes", "--log", log.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ScopedEnvironment privateTmp(kTempVariable, tmp.string());
        station = std::make_unique<ChildProcess>(TAVRO_CLI_PATH, args);
        stationArgs = args;
    }
    void Command(const std::string& line)
    {
        std::ofstream(commands.string(), std::ios::app) << line << "\n";
    }
    std::vector<std::string> LogLines() const
    {
        std::istringstream text(fs::exists(log) ? ReadText(log) : std::string());
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    bool LogHas(size_t count) const
    {
        return WaitUntil([&] { return LogLines().size() >= count; }, 60000);
    }
    // The log, for the schema check after the tests (json.station-log), when
    // the tests keep their JSON (TAVRO_JSON_RUNS).
    void KeepLog() const
    {
        const char* runs = std::getenv("TAVRO_JSON_RUNS");
        if (!runs || !fs::exists(log))
            return;
        const fs::path kept = fs::path(std::string(runs) + "-station-logs");
        fs::create_directories(kept);
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::ofstream(kept / (name + ".jsonl"), std::ios::binary | std::ios::trunc) << ReadText(log);
    }
    ~StationE2e() override { KeepLog(); }
    // Ends the session with one Ctrl+C once nothing runs; its exit code.
    int EndSession()
    {
        EXPECT_TRUE(station->Interrupt());
        const auto code = station->Wait(30000);
        EXPECT_TRUE(code) << station->Out() << station->Err();
        return code.value_or(-2);
    }

    ScratchDir temp{"tavro-station"};
    std::string sockets = (temp.Path() / "devices").string();
    fs::path tmp = temp.Path() / "tmp";
    fs::path commands = temp.Path() / "bench.txt";
    fs::path log = temp.Path() / "updates.jsonl";
    std::string package = (temp.Path() / "update.DAT").string();
    std::unique_ptr<SimProcess> sim;
    std::unique_ptr<ChildProcess> station;
    std::vector<std::string> stationArgs;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Ten instruments into four ports in three waves; the fifth refuses a pack.
// Each is updated once, the log has a whole line for each, the tally counts
// them, and the session ends as failed.
TEST_F(StationE2e, WavesOfInstrumentsOnFourPorts)
{
    StartSim({"--fault-serial", "F05", "--fault", "a2.pack_data:3:corrupt=0"});
    StartStation();
    const std::vector<std::vector<std::string>> waves = {
        {"F01", "F02", "F03", "F04"}, {"F05", "F06", "F07", "F08"}, {"F09", "F10"}};
    size_t done = 0;
    for (const auto& wave : waves) {
        for (size_t i = 0; i < wave.size(); ++i)
            Command("arrive " + wave[i] + " 1-" + std::to_string(i + 1));
        done += wave.size();
        ASSERT_TRUE(LogHas(done)) << station->Out() << station->Err();
        for (size_t i = 0; i < wave.size(); ++i)
            Command("leave 1-" + std::to_string(i + 1));
    }
    EXPECT_EQ(EndSession(), 1);

    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 10u);
    for (const auto& wave : waves)
        for (const std::string& serial : wave) {
            const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
                return Contains(l, "\"serial\":\"" + serial + "\"");
            });
            ASSERT_NE(line, lines.end()) << serial;
            EXPECT_TRUE(Contains(*line, "\"model\":\"TAVRO-9\",\"version\":\"2.1.0\"")) << *line;
            EXPECT_TRUE(Contains(*line, "\"port\":\"1-")) << *line;
            if (serial == "F05")
                EXPECT_TRUE(Contains(*line, "\"result\":\"failed\",\"part\":1,\"parts\":1,\"family\":\"A2\"")) << *line;
            else
                EXPECT_TRUE(Contains(*line, "\"result\":\"succeeded\"")) << *line;
        }
    // The board's lines: the failed port names its part and cause, and every
    // count has its own tally, the last one too.
    EXPECT_TRUE(Contains(station->Out(), "\n1-1  failed in part 1/1 A2: erase the sector failed\n")) << station->Out();
    EXPECT_TRUE(Contains(station->Out(), "\n1-2  succeeded - unplug\n")) << station->Out();
    for (size_t succeeded = 0; succeeded <= 9; ++succeeded)
        EXPECT_TRUE(Contains(station->Out(), "station  succeeded " + std::to_string(succeeded) + "  failed "))
            << succeeded;
    EXPECT_TRUE(Contains(station->Out(), "station  succeeded 9  failed 1  running 0")) << station->Out();
}

// With --port, an instrument on another port is left alone.
TEST_F(StationE2e, OnlyTheChosenPorts)
{
    StartSim();
    StartStation({"--port", "1-2", "--json"});
    Command("arrive P01 1-1");
    Command("arrive P02 1-2");
    ASSERT_TRUE(LogHas(1)) << station->Out() << station->Err();
    // Given time to take the other one too, it does not.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int code = EndSession();
    EXPECT_EQ(code, 0);
    RecordJsonRun(TAVRO_CLI_PATH, stationArgs, code, station->Out());
    EXPECT_TRUE(Contains(station->Out(), "{\"type\":\"outcome\",\"serial\":\"P02\",\"port\":\"1-2\"")) << station->Out();
    EXPECT_TRUE(Contains(station->Out(), "{\"type\":\"tally\",\"succeeded\":1,\"failed\":0,\"running\":0}"));
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Contains(lines[0], "\"port\":\"1-2\",\"serial\":\"P02\"")) << lines[0];
    EXPECT_FALSE(Contains(station->Out(), "1-1")) << station->Out();
}

// An instrument that stays plugged in after its update is not updated again;
// plugged back in, it is.
TEST_F(StationE2e, AgainOnlyAfterUnplugging)
{
    StartSim();
    StartStation();
    Command("arrive R01 1-1");
    ASSERT_TRUE(LogHas(1)) << station->Out() << station->Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(LogLines().size(), 1u);
    EXPECT_TRUE(Contains(station->Out(), "1-1  succeeded - unplug")) << station->Out();
    // Unplugged, the port waits again (its second "waiting"; the first was before the update).
    Command("leave 1-1");
    ASSERT_TRUE(WaitUntil([&] {
        const std::string out = station->Out();
        return out.find("1-1  waiting", out.find("1-1  succeeded")) != std::string::npos;
    }));
    Command("arrive R01 1-1");
    ASSERT_TRUE(LogHas(2)) << station->Out() << station->Err();
    EXPECT_EQ(EndSession(), 0);
}

// The first Ctrl+C lets a running update finish; the second stops it, which
// the log records as interrupted and the exit code as 130.
TEST_F(StationE2e, TheSecondInterruptStopsRunningUpdates)
{
    StartSim({"--a2-pack-ms", "400"});
    StartStation();
    Command("arrive S01 1-1");
    ASSERT_TRUE(WaitUntil([&] { return Contains(station->Out(), "1-1  part 1/1 A2"); }, 30000)) << station->Out();
    ASSERT_TRUE(station->Interrupt());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(station->Interrupt());
    const auto code = station->Wait(30000);
    ASSERT_TRUE(code) << station->Out();
    EXPECT_EQ(*code, 130) << station->Out() << station->Err();
    const std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Contains(lines[0], "\"result\":\"interrupted\"")) << lines[0];
}

// Killed outright while updates run, the station leaves a log whose every
// line is whole: each is written in one piece.
TEST_F(StationE2e, AKilledStationLeavesWholeLines)
{
    StartSim({"--a2-pack-ms", "60"});
    StartStation();
    for (int i = 1; i <= 6; ++i)
        Command("arrive K0" + std::to_string(i) + " 2-" + std::to_string(i));
    ASSERT_TRUE(LogHas(1)) << station->Out() << station->Err();
    ASSERT_TRUE(station->Kill());
    ASSERT_TRUE(station->Wait(10000));
    const std::string text = ReadText(log);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (const std::string& line : LogLines()) {
        EXPECT_EQ(line.rfind("{\"started\":", 0), 0u) << line;
        EXPECT_TRUE(Contains(line, "\"program\":\"tavro-update-cli ") && line.back() == '}') << line;
    }
}

} // namespace
} // namespace tavro::test
