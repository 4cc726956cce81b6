// One situation, told the same whichever way the instrument is flashed: alone
// (flash --serial), beside another (two --serial), with --all, and by the
// station. Each row sets up a bench of two instruments where the second one,
// SIM0002, meets the row's situation; every way must end with the row's exit
// code and give SIM0002 the same outcome: result, failing part and cause.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/JsonRuns.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"
#include "usb/SocketBackend.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

struct Situation {
    const char* name;
    std::vector<std::string> fault;  // tavro-sim's --fault for SIM0002; none: it goes well
    bool held = false;               // another program holds SIM0002 open
    int code;
    const char* outcome;  // SIM0002's outcome from "result" on, without the time
};

void PrintTo(const Situation& s, std::ostream* out) { *out << s.name; }

struct Way {
    const char* name;
    std::vector<std::string> args;  // after PACKAGE and --virtual DIR
    bool station = false;
};

const std::vector<Way> kWays = {
    {"alone", {"flash", "--serial", "SIM0002"}},
    {"beside another", {"flash", "--serial", "SIM0001", "--serial", "SIM0002"}},
    {"all", {"flash", "--all"}},
    {"station", {"station", "--yes"}, true},
};

// What a JSON line says of how a run ended, from "result" to the end of its
// cause, without the time it took; empty when it says nothing of that.
std::string Verdict(const std::string& line)
{
    const size_t result = line.find("\"result\":");
    if (result == std::string::npos)
        return "";
    std::string verdict = std::regex_replace(line.substr(result), std::regex(",\"ms\":[0-9]+"), "");
    if (const size_t program = verdict.find(",\"program\":"); program != std::string::npos)
        verdict.erase(program);
    while (!verdict.empty() && verdict.back() == '}')
        verdict.pop_back();
    return verdict;
}

class EveryWay : public ::testing::TestWithParam<Situation> {
protected:
    EveryWay()
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "", ""}, {}};
        const fs::path demo = fs::path(TAVRO_EXAMPLES_DIR) / "demo";
        contents.parts.push_back({"A1", ReadFileBytes(demo / "A1.ini"), Pattern(6000, 1), {}, {}});
        contents.parts.push_back({"A2", ReadFileBytes(demo / "A2.ini"), Pattern(40000, 2), {}, {}});
        std::string error;
        EXPECT_TRUE(WritePackage(package, contents, &error)) << error;
    }

    // A fresh bench for each way: the faults count from its start.
    std::unique_ptr<SimProcess> StartBench(const fs::path& dir) const
    {
        std::vector<std::string> args = {"--count", "2", "--erase-ms", "20"};
        if (!GetParam().fault.empty())
            args.insert(args.end(), {"--fault-serial", "SIM0002", "--fault"});
        args.insert(args.end(), GetParam().fault.begin(), GetParam().fault.end());
        auto sim = std::make_unique<SimProcess>(dir, args, "SIM0002");
        EXPECT_TRUE(sim->Ready()) << sim->Err();
        return sim;
    }

    // The exit code and every line the way printed.
    std::pair<int, std::string> Flash(const Way& way, const fs::path& dir) const
    {
        std::vector<std::string> args = way.args;
        args.insert(args.end(), {package, "--virtual", dir.string(), "--json"});
        if (!way.station) {
            const ProcessResult run = RunProcess(TAVRO_CLI_PATH, args, 60000);
            RecordJsonRun(TAVRO_CLI_PATH, args, run.exitCode, run.out);
            return {run.exitCode, run.out + run.err};
        }
        const fs::path log = dir.parent_path() / (dir.filename().string() + ".jsonl");
        args.insert(args.end(), {"--log", log.string()});
        ChildProcess station(TAVRO_CLI_PATH, args);
        // Both instruments are there from the start; once both have their
        // record, one Ctrl+C ends the session.
        EXPECT_TRUE(WaitUntil([&] { return Lines(fs::exists(log) ? ReadText(log) : "").size() >= 2; }, 60000))
            << station.Out() << station.Err();
        EXPECT_TRUE(station.Interrupt());
        const int code = station.Wait(30000).value_or(-2);
        RecordJsonRun(TAVRO_CLI_PATH, args, code, station.Out());
        return {code, station.Out() + station.Err() + ReadText(log)};
    }

    static std::vector<std::string> Lines(const std::string& text)
    {
        std::istringstream in(text);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    ScratchDir temp{"tavro-every-way"};
    std::string package = (temp.Path() / "update.DAT").string();
};

TEST_P(EveryWay, SameCodeAndOutcome)
{
    const Situation& s = GetParam();
    std::string first;  // the outcome the first way gave
    for (size_t i = 0; i < kWays.size(); ++i) {
        const Way& way = kWays[i];
        SCOPED_TRACE(way.name);
        const fs::path dir = temp.Path() / ("bench" + std::to_string(i));
        auto sim = StartBench(dir);
        std::unique_ptr<HidDevice> held;
        if (s.held) {
            SocketBackend other(dir);
            for (const HidDeviceInfo& device : other.Enumerate(0x1209, 0x7A70))
                if (device.serialNumber == "SIM0002")
                    held = other.Open(device, nullptr);
            ASSERT_TRUE(held);
        }
        const auto [code, printed] = Flash(way, dir);
        held.reset();
        EXPECT_EQ(code, s.code) << printed;

        // SIM0002's outcome event, and with the station its log record too:
        // each says what the first way said.
        size_t told = 0;
        for (const std::string& line : Lines(printed)) {
            const bool outcome = line.starts_with("{\"type\":\"outcome\"") || line.starts_with("{\"started\":");
            if (!outcome || line.find("\"serial\":\"SIM0002\"") == std::string::npos)
                continue;
            ++told;
            // The benches' folders differ; the rest must not.
            std::string verdict = Verdict(line);
            for (size_t at; (at = verdict.find(JsonEscaped(dir.string()))) != std::string::npos;)
                verdict.replace(at, JsonEscaped(dir.string()).size(), "DIR");
            EXPECT_TRUE(verdict.starts_with(s.outcome)) << line;
            if (first.empty())
                first = verdict;
            EXPECT_EQ(verdict, first) << line;
        }
        EXPECT_EQ(told, way.station ? 2u : 1u) << printed;
        // Nobody is told of the clean-up as the cause.
        EXPECT_EQ(printed.find("\"message\":\"write usb failed"), std::string::npos) << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Situations, EveryWay,
    ::testing::Values(
        Situation{"Succeeds", {}, false, 0, "\"result\":\"succeeded\""},
        Situation{"FailsInItsSecondPart", {"a2.pack_data:3:corrupt=0"}, false, 1,
                  "\"result\":\"failed\",\"part\":2,\"parts\":2,\"family\":\"A2\","
                  "\"message\":\"erase the sector failed  \""},
        // Gone in the middle of part 1: the part's own error is the cause,
        // not the status that could not be sent after it.
        Situation{"VanishesInItsFirstPart", {"a1.packet_header:2:vanish"}, false, 1,
                  "\"result\":\"failed\",\"part\":1,\"parts\":2,\"family\":\"A1\",\"message\":\"Read data message "
                  "failed: Packet 2\""},
        Situation{"HeldByAnotherProgram", {}, true, 4, "\"result\":\"not opened\",\"message\":\"The instrument was found but cannot be opened: the "
                  "instrument is in use by another program: DIR"}),
    [](const ::testing::TestParamInfo<Situation>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavro::test
