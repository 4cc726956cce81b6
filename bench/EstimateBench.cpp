// How honest the command line's time estimates are. For the demo package (as
// scripts/demo packs it: A1 40 KB, A2 150 KB, C1 200 KB) and for one ten times
// larger, it asks `flash --dry-run` how long the update's protocol takes, then
// flashes tavro-sim serving the rehearsal's own timing (--rehearsal-timing)
// and reads the run's JSON progress lines as they come, each stamped with the
// wall time it arrived. The run is timed from its first part to its outcome.
// Reports the rehearsal's error against that time (bound +-15 %) and the
// worst error of the time left once a tenth of the run is done (bound +-25 %),
// and exits 1 when one of them is outside its bound.
//
//   tavro_bench_estimates [--dir DIR] [--only demo|large]
//
// The time left is shown in whole seconds and each line is stamped when it
// reaches this program, so in the last seconds of a run a tenth of a second
// would count as a large share: the error is taken against the actual time
// left, but at least two seconds.

#include "Spawn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tavro::bench::Spawn;
using tavro::bench::Wait;
using tavro::bench::WriteRandom;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

constexpr double kRehearsalBound = 0.15;
constexpr double kTimeLeftBound = 0.25;
constexpr double kShownFrom = 0.10;       // of the run's time
constexpr double kLeastLeftMs = 2000;



// A line of output and the time it came.
struct Line {
    double atMs;
    std::string text;
};

// Runs a program with its standard output read here line by line, each
// stamped on arrival; its error stream goes to the log.
std::vector<Line> Lines(const std::vector<std::string>& argv, const fs::path& log, int& exitCode)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (error != 0) {
        close(pipeEnds[0]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    }
    const Steady::time_point start = Steady::now();
    std::vector<Line> lines;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        const double atMs = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
        pending.append(buffer, static_cast<size_t>(got));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            lines.push_back({atMs, pending.substr(0, end)});
            pending.erase(0, end + 1);
        }
    }
    close(pipeEnds[0]);
    exitCode = Wait(pid);
    return lines;
}

bool IsType(const std::string& json, const char* type)
{
    return json.find(std::string("\"type\":\"") + type + "\"") != std::string::npos;
}

std::optional<double> Number(const std::string& json, const char* field)
{
    const std::string key = std::string("\"") + field + "\":";
    const size_t at = json.find(key);
    if (at == std::string::npos || json.compare(at + key.size(), 4, "null") == 0)
        return std::nullopt;
    return std::stod(json.substr(at + key.size()));
}

struct PackageSpec {
    const char* name;
    size_t a1, a2, c1;
};

struct Outcome {
    double rehearsalMs = 0, runMs = 0;
    double rehearsalError = 0;
    double worstLeftError = 0, worstAtMs = 0, worstLeftMs = 0, worstActualMs = 0;
    size_t samples = 0;
};

std::string Pack(const PackageSpec& spec, const fs::path& dir, const fs::path& log)
{
    const std::string examples = std::string(TAVRO_EXAMPLES_DIR) + "/demo/";
    const std::string stem = (dir / spec.name).string();
    WriteRandom(stem + "-a1.bin", spec.a1, 1);
    WriteRandom(stem + "-a2.bin", spec.a2, 2);
    WriteRandom(stem + "-c1.bin", spec.c1, 3);
    const std::string package = stem + ".DAT";
    if (Wait(Spawn({TAVRO_CLI_PATH, "pack", "-o", package, "--model", "TV-300", "--version", "2.07", "--key", "MENU",
                    "--key", "ENTER", "--key", "EXIT", "--part", "A1:" + examples + "A1.ini:" + stem + "-a1.bin",
                    "--part", "A2:" + examples + "A2.ini:" + stem + "-a2.bin", "--part",
                    "C1:" + examples + "C1.ini:" + stem + "-c1.bin"},
                   log)) != 0)
        throw std::runtime_error(std::string("cannot pack the ") + spec.name + " package");
    return package;
}

Outcome Measure(const PackageSpec& spec, const fs::path& dir, const fs::path& log)
{
    const std::string package = Pack(spec, dir, log);
    Outcome outcome;

    int exitCode = 0;
    for (const Line& line : Lines({TAVRO_CLI_PATH, "flash", package, "--dry-run", "--json"}, log, exitCode))
        if (IsType(line.text, "rehearsal"))
            outcome.rehearsalMs = Number(line.text, "protocolMs").value_or(0);
    if (exitCode != 0 || outcome.rehearsalMs <= 0)
        throw std::runtime_error(std::string("the rehearsal of the ") + spec.name + " package failed");

    const fs::path sockets = dir / (std::string("sim-") + spec.name);
    fs::create_directories(sockets);
    const pid_t sim = Spawn({TAVRO_SIM_PATH, "--dir", sockets.string(), "--rehearsal-timing",
                             "--c1-capacity", std::to_string(std::max<size_t>(spec.c1 * 2, 0x400000))},
                            log);
    for (int i = 0; i < 500 && !fs::exists(sockets / "SIM0001.sock"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<Line> lines =
        Lines({TAVRO_CLI_PATH, "--virtual", sockets.string(), "flash", package, "--json", "--yes"}, log, exitCode);
    kill(sim, SIGTERM);
    Wait(sim);
    if (exitCode != 0)
        throw std::runtime_error(std::string("the flash of the ") + spec.name + " package ended with " +
                                 std::to_string(exitCode));

    std::optional<double> firstPart, end;
    for (const Line& line : lines) {
        if (IsType(line.text, "part") && !firstPart)
            firstPart = line.atMs;
        if (IsType(line.text, "outcome"))
            end = line.atMs;
    }
    if (!firstPart || !end)
        throw std::runtime_error("the run printed no part or no outcome");
    outcome.runMs = *end - *firstPart;
    outcome.rehearsalError = (outcome.rehearsalMs - outcome.runMs) / outcome.runMs;

    for (const Line& line : lines) {
        if (!IsType(line.text, "progress") || line.atMs - *firstPart < kShownFrom * outcome.runMs)
            continue;
        const std::optional<double> left = Number(line.text, "leftMs");
        const double actual = *end - line.atMs;
        ++outcome.samples;
        const double error = left ? (*left - actual) / std::max(actual, kLeastLeftMs) : -1.0;
        if (std::fabs(error) > std::fabs(outcome.worstLeftError) || outcome.samples == 1) {
            outcome.worstLeftError = error;
            outcome.worstAtMs = line.atMs - *firstPart;
            outcome.worstLeftMs = left.value_or(-1);
            outcome.worstActualMs = actual;
        }
    }
    if (outcome.samples == 0)
        throw std::runtime_error("the run printed no progress after its first tenth");
    return outcome;
}

const char* Verdict(double error, double bound) { return std::fabs(error) <= bound ? "kept" : "NOT KEPT"; }

} // namespace

int main(int argc, char** argv)
{
    fs::path base = fs::temp_directory_path();
    std::string only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
        else if (std::strcmp(argv[i], "--only") == 0)
            only = argv[i + 1];
    }
    std::string pattern = (base / "tavro-estimates-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path log = dir / "commands.log";
    // The demo package and one ten times its size; the A2 part stays within
    // the A2 flash that the demo configuration and tavro-sim describe (256 KiB).
    const PackageSpec packages[] = {{"demo", 40000, 150000, 200000}, {"large", 400000, 250000, 3250000}};
    int result = 0;
    try {
        for (const PackageSpec& spec : packages) {
            if (!only.empty() && only != spec.name)
                continue;
            const Outcome o = Measure(spec, dir, log);
            const bool kept = std::fabs(o.rehearsalError) <= kRehearsalBound &&
                              std::fabs(o.worstLeftError) <= kTimeLeftBound;
            std::printf("%s package (A1 %zu, A2 %zu, C1 %zu bytes)\n", spec.name, spec.a1, spec.a2, spec.c1);
            std::printf("  rehearsal %.1f s, run %.1f s: error %+.1f %% (bound +-%.0f %%: %s)\n",
                        o.rehearsalMs / 1000, o.runMs / 1000, 100 * o.rehearsalError, 100 * kRehearsalBound,
                        Verdict(o.rehearsalError, kRehearsalBound));
            std::printf("  time left, %zu samples once %.0f %% was done: worst error %+.1f %% (%.1f s left told, "
                        "%.1f s left in fact, at %.1f s) (bound +-%.0f %%: %s)\n",
                        o.samples, 100 * kShownFrom, 100 * o.worstLeftError, o.worstLeftMs / 1000,
                        o.worstActualMs / 1000, o.worstAtMs / 1000, 100 * kTimeLeftBound,
                        Verdict(o.worstLeftError, kTimeLeftBound));
            std::fflush(stdout);
            if (!kept)
                result = 1;
        }
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tavro_bench_estimates: %s (see %s)\n", failure.what(), log.c_str());
        return 1;
    }
    fs::remove_all(dir);
    return result;
}
