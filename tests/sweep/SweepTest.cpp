// The fault sweep: the real command line updates a three-part package on a
// real tavro-sim process while one kind of request meets one fault, at sampled
// occurrences or at every one. Whatever happens, the command ends within its
// bound, says 0 only when the instrument's flash holds the data and the
// instrument got the success status, says why otherwise, and leaves no
// private directory behind.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

bool Prefix(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& data)
{
    return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
}

// Short instrument timings, so that a case costs mostly its time-outs.
const std::vector<std::string> kFastSim = {"--latency-ms", "0",      "--erase-ms",    "5", "--a2-pack-ms", "0",
                                           "--c1-chunk-ms", "0",     "--a1-write-ms", "0"};

struct Case {
    std::string fault;
    uint64_t boundMs;
};

struct Outcome {
    std::string fault;
    std::string problem;  // empty when the case holds
};

class Sweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        PackageContents contents{"SWEEP", "1.0", {"MENU", "", ""}, {}};
        const fs::path demo = fs::path(TAVRO_EXAMPLES_DIR) / "demo";
        contents.parts.push_back({"A1", ReadFileBytes(demo / "A1.ini"), a1, {}, {}});
        contents.parts.push_back({"A2", ReadFileBytes(demo / "A2.ini"), a2, {}, {}});
        contents.parts.push_back({"C1", ReadFileBytes(demo / "C1.ini"), c1, {}, {}});
        package = (temp.Path() / "SWEEP.DAT").string();
        std::string error;
        ASSERT_TRUE(WritePackage(package, contents, &error)) << error;
    }

    // One update against a fresh instrument; the problem found, if any.
    std::string RunCase(const Case& c, const fs::path& dir, std::string* requestLog = nullptr)
    {
        fs::create_directories(dir / "tmp");
        std::vector<std::string> simArgs = {"--dump-dir", (dir / "dump").string()};
        simArgs.insert(simArgs.end(), kFastSim.begin(), kFastSim.end());
        if (!c.fault.empty())
            simArgs.insert(simArgs.end(), {"--fault", c.fault});
        SimProcess sim(dir / "sockets", simArgs);
        if (!sim.Ready())
            return "tavro-sim did not start: " + sim.Err();
        ChildProcess flash("/usr/bin/env", {"TMPDIR=" + (dir / "tmp").string(), TAVRO_CLI_PATH, "flash", package,
                                            "--virtual", (dir / "sockets").string()});
        const std::optional<int> exit = flash.Wait(c.boundMs);
        sim.Terminate();
        sim.Wait(20000);
        if (!exit)
            return "flash was still running after " + std::to_string(c.boundMs / 1000) + " s";
        if (requestLog)
            *requestLog = ReadText(dir / "dump" / "requests.log");
        std::string problem;
        if (!fs::is_empty(dir / "tmp"))
            problem += " the private directory was left behind;";
        const std::string statuses = ReadText(dir / "dump" / "statuses.txt");
        if (*exit == 0) {
            if (!Prefix(ReadFileBytes(dir / "dump" / "A1.bin"), a1) || !Prefix(ReadFileBytes(dir / "dump" / "A2.bin"), a2) ||
                !Prefix(ReadFileBytes(dir / "dump" / "C1.bin"), c1))
                problem += " exit 0 but the flash does not hold the data;";
            if (statuses.size() < 3 || statuses.compare(statuses.size() - 3, 3, "00\n") != 0)
                problem += " exit 0 but the last status was not success;";
        } else if (*exit != 1) {
            problem += " exit code " + std::to_string(*exit) + ";";
        } else if (flash.Out().find("Update failed") == std::string::npos &&
                   flash.Out().find("Update aborted") == std::string::npos &&
                   flash.Err().find("No instrument") == std::string::npos) {
            problem += " a failure without its message;";
        }
        return problem;
    }

    ScratchDir temp{"tavro-sweep"};
    std::string package;
    const std::vector<uint8_t> a1 = Pattern(6000, 1);
    const std::vector<uint8_t> a2 = Pattern(12000, 2);
    const std::vector<uint8_t> c1 = Pattern(70000, 3);
};

// Up to ten occurrences spread evenly over a kind, its first and last among
// them (every one of a kind that occurs at most ten times), and its every
// occurrence at once.
std::vector<Case> Plan(const std::map<std::string, int>& counts)
{
    constexpr int kSamples = 10;
    constexpr uint64_t kOnceBoundMs = 120000;
    // Every occurrence: the protocol's own retry budgets come first; the longest,
    // a sector refused 51 times with 11 tries of each pack a second apart, is
    // about 9.5 minutes.
    constexpr uint64_t kAlwaysBoundMs = 720000;
    std::vector<Case> cases;
    for (const auto& [kind, count] : counts) {
        std::vector<std::string> actions = {"drop", "corrupt=0", "delay=1500", "vanish"};
        if (kind == "handshake")
            actions.push_back("refuse");
        std::vector<int> occurrences;
        for (int k = 0; k < kSamples; ++k)
            occurrences.push_back(1 + (count - 1) * k / (kSamples - 1));
        std::sort(occurrences.begin(), occurrences.end());
        occurrences.erase(std::unique(occurrences.begin(), occurrences.end()), occurrences.end());
        for (const std::string& action : actions) {
            for (int n : occurrences)
                cases.push_back({kind + ":" + std::to_string(n) + ":" + action, kOnceBoundMs});
            if (action != "vanish")
                cases.push_back({kind + ":*:" + action, kAlwaysBoundMs});
        }
    }
    return cases;
}

TEST_F(Sweep, NoFaultEndsInAHangAFalseSuccessOrASilentFailure)
{
    // A clean run first: it must succeed, and its request log gives the kinds
    // and how often each occurs.
    std::string log;
    ASSERT_EQ(RunCase({"", 60000}, temp.Path() / "clean", &log), "");
    std::map<std::string, int> counts;
    std::istringstream lines(log);
    for (std::string time, kind, bytes; lines >> time >> kind >> bytes;)
        ++counts[kind];
    counts.erase("status");  // after the last part: a fault there changes no outcome
    ASSERT_GE(counts.size(), 10u);

    const std::vector<Case> cases = Plan(counts);
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::vector<Outcome> outcomes;
    auto worker = [&] {
        for (size_t i; (i = next++) < cases.size();) {
            const std::string problem = RunCase(cases[i], temp.Path() / ("case" + std::to_string(i)));
            std::lock_guard lock(mutex);
            outcomes.push_back({cases[i].fault, problem});
        }
    };
    // The cases spend their time waiting on time-outs, not on the processor.
    std::vector<std::thread> workers;
    for (int w = 0; w < 12; ++w)
        workers.emplace_back(worker);
    for (std::thread& t : workers)
        t.join();

    for (const Outcome& o : outcomes)
        EXPECT_EQ(o.problem, "") << o.fault;
    std::cout << "[ sweep    ] " << outcomes.size() << " faults\n";
}

// Signals at several moments of each part, each run followed at once by a
// second one on the same instrument. SIGINT and SIGTERM stop the run at a
// safe point: 130, the failed status taken and answered; SIGHUP and a reader
// that goes away (SIGPIPE) cost only the output: the run ends in success.
// Whatever the first run did, the second succeeds and nothing is left.
enum class Lost { Interrupt, Terminate, HangUp, Reader };

struct SignalCase {
    Lost lost;
    int part;      // 1 to 3
    int quarter;   // how far into the part's reports: 1 to 3 quarters
    size_t line;   // the -v line (one per report) at which it comes
};

const char* NameOf(Lost lost)
{
    switch (lost) {
    case Lost::Interrupt: return "SIGINT";
    case Lost::Terminate: return "SIGTERM";
    case Lost::HangUp: return "SIGHUP";
    case Lost::Reader: return "SIGPIPE";
    }
    return "?";
}

size_t CountLines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class SignalSweep : public Sweep {
protected:
    // The two runs of one case; the problem found, if any.
    std::string RunSignalCase(const SignalCase& c, const fs::path& dir)
    {
        fs::create_directories(dir / "tmp");
        const std::string sockets = (dir / "sockets").string();
        std::vector<std::string> simArgs = {"--dump-dir", (dir / "dump").string()};
        simArgs.insert(simArgs.end(), kFastSim.begin(), kFastSim.end());
        SimProcess sim(sockets, simArgs);
        if (!sim.Ready())
            return "tavro-sim did not start: " + sim.Err();
        const std::string tmp = "TMPDIR=" + (dir / "tmp").string();

        std::optional<int> first;
        std::string said;
        if (c.lost == Lost::Reader) {
            // The reader of everything the run prints leaves after c.line lines.
            ChildProcess piped("/usr/bin/env",
                               {tmp, "/bin/bash", "-c",
                                "\"$0\" flash \"$1\" --virtual \"$2\" -v 2>&1 | head -n " + std::to_string(c.line) +
                                    " >/dev/null; exit \"${PIPESTATUS[0]}\"",
                                TAVRO_CLI_PATH, package, sockets});
            first = piped.Wait(120000);
        } else {
            ChildProcess flash("/usr/bin/env", {tmp, TAVRO_CLI_PATH, "flash", package, "--virtual", sockets, "-v"});
            WaitUntil([&] { return CountLines(flash.Err()) >= c.line; }, 60000);
            const int signal = c.lost == Lost::Interrupt ? SIGINT : c.lost == Lost::Terminate ? SIGTERM : SIGHUP;
            flash.Signal(signal);
            first = flash.Wait(120000);
            said = flash.Out() + flash.Err();
        }
        std::string problem;
        if (!first)
            problem += " the first run was still running after 120 s;";
        const bool stops = c.lost == Lost::Interrupt || c.lost == Lost::Terminate;
        // A stop that came after the last safe point lets the run succeed.
        const bool stopped = first && *first == 130;
        if (first && !(*first == 0 || (stops && stopped)))
            problem += " the first run ended with " + std::to_string(*first) + ";";
        if (said.find("09 command") != std::string::npos)
            problem += " the failed status had no answer;";
        if (!fs::is_empty(dir / "tmp"))
            problem += " the first run left its private directory;";

        const std::optional<int> second =
            ChildProcess("/usr/bin/env", {tmp, TAVRO_CLI_PATH, "flash", package, "--virtual", sockets}).Wait(120000);
        sim.Terminate();
        sim.Wait(20000);
        if (second != 0)
            problem += " the second run ended with " + (second ? std::to_string(*second) : "a time-out") + ";";
        if (!fs::is_empty(dir / "tmp"))
            problem += " the second run left its private directory;";
        if (!Prefix(ReadFileBytes(dir / "dump" / "A1.bin"), a1) || !Prefix(ReadFileBytes(dir / "dump" / "A2.bin"), a2) ||
            !Prefix(ReadFileBytes(dir / "dump" / "C1.bin"), c1))
            problem += " the flash does not hold the data;";
        const std::string statuses = ReadText(dir / "dump" / "statuses.txt");
        const std::string expected = stopped ? "01\n00\n" : "00\n00\n";
        if (statuses != expected)
            problem += " statuses " + statuses + " instead of " + expected + ";";
        return problem;
    }
};

TEST_F(SignalSweep, ASignalAtAnyMomentLeavesTheInstrumentReadyForAnImmediateRerun)
{
    // A clean run with every report on the error stream: where each part's
    // reports begin (roughly: its first progress line) and end.
    const fs::path clean = temp.Path() / "clean";
    fs::create_directories(clean / "tmp");
    std::vector<std::string> simArgs = {"--dump-dir", (clean / "dump").string()};
    simArgs.insert(simArgs.end(), kFastSim.begin(), kFastSim.end());
    SimProcess sim(clean / "sockets", simArgs);
    ASSERT_TRUE(sim.Ready()) << sim.Err();
    const ProcessResult run = RunProcess(
        "/bin/bash", {"-c", "TMPDIR=\"$3\" \"$0\" flash \"$1\" --virtual \"$2\" -v 2>&1", TAVRO_CLI_PATH, package,
                      (clean / "sockets").string(), (clean / "tmp").string()},
        60000);
    sim.Terminate();
    sim.Wait(20000);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    std::vector<size_t> starts;  // the line of each part's first report
    std::istringstream lines(run.out);
    size_t reports = 0;
    for (std::string line; std::getline(lines, line);) {
        if (starts.size() < 3 && line.find(" part " + std::to_string(starts.size() + 1) + "/3") != std::string::npos)
            starts.push_back(reports);
        if (line.find(" ms  out ") != std::string::npos || line.find(" ms  in  ") != std::string::npos)
            ++reports;
    }
    ASSERT_EQ(starts.size(), 3u) << run.out;
    starts.push_back(reports);

    std::vector<SignalCase> cases;
    for (Lost lost : {Lost::Interrupt, Lost::Terminate, Lost::HangUp, Lost::Reader})
        for (int part = 1; part <= 3; ++part)
            for (int quarter = 1; quarter <= 3; ++quarter) {
                const size_t begin = starts[part - 1], end = starts[part];
                cases.push_back({lost, part, quarter, 1 + begin + (end - begin) * quarter / 4});
            }

    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::vector<Outcome> outcomes;
    auto worker = [&] {
        for (size_t i; (i = next++) < cases.size();) {
            const SignalCase& c = cases[i];
            const std::string problem = RunSignalCase(c, temp.Path() / ("signal" + std::to_string(i)));
            std::ostringstream name;
            name << NameOf(c.lost) << " in part " << c.part << " at " << c.quarter << "/4 (report " << c.line << ")";
            std::lock_guard lock(mutex);
            outcomes.push_back({name.str(), problem});
        }
    };
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back(worker);
    for (std::thread& t : workers)
        t.join();

    for (const Outcome& o : outcomes)
        EXPECT_EQ(o.problem, "") << o.fault;
    std::cout << "[ sweep    ] " << outcomes.size() << " signal cases, " << reports << " reports a run\n";
}

} // namespace
} // namespace tavro::test
