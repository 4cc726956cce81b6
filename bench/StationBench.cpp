// The station with sixteen instruments arriving together against one: the
// same three-part package, tavro-sim on full-speed timing (every report 1 ms
// late each way) plugging the instruments in on command, the station in a
// process of its own. The time is from the arrivals to the last line of the
// station's log; the station's own processor time is read from /proc. Prints
// both, the ratio of the times and the processor share per running update,
// and fails when sixteen take more than the allowed multiple of one or the
// station uses more than the allowed share of a core per update.
//
//   tavro_bench_station [--rounds N] [--limit X] [--cpu-limit F] [--dir DIR]

#include "Spawn.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tavro::bench::Median;
using tavro::bench::Spawn;
using tavro::bench::Wait;

namespace fs = std::filesystem;



size_t Lines(const fs::path& path)
{
    std::ifstream file(path);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n'));
}

// User and system time of a process so far, in seconds.
double ProcessorSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Measure {
    double seconds;
    double cpuPerUpdate;  // of one core, while the updates ran
};

Measure Station(unsigned count, const fs::path& dir, const std::string& package, const fs::path& log)
{
    const fs::path bench = dir / ("bench" + std::to_string(count));
    fs::remove_all(bench);
    fs::create_directories(bench / "sim");
    const fs::path commands = bench / "commands.txt";
    const fs::path records = bench / "updates.jsonl";
    std::ofstream(commands).flush();
    const pid_t sim = Spawn({TAVRO_SIM_PATH, "--dir", (bench / "sim").string(), "--count", "0", "--commands",
                             commands.string(), "--latency-ms", "1"},
                            log);
    const pid_t station = Spawn({TAVRO_CLI_PATH, "--virtual", (bench / "sim").string(), "station", package, "--yes",
                                 "-q", "--log", records.string()},
                                log);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // both up and looking
    const double cpuBefore = ProcessorSeconds(station);
    const auto start = std::chrono::steady_clock::now();
    {
        std::ofstream arrivals(commands, std::ios::app);
        for (unsigned i = 1; i <= count; ++i)
            arrivals << "arrive B" << 100 + i << " 1-" << i << "\n";
    }
    while (Lines(records) < count) {
        if (std::chrono::steady_clock::now() - start > std::chrono::minutes(5))
            throw std::runtime_error("the station did not finish " + std::to_string(count) + " updates");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ProcessorSeconds(station) - cpuBefore;
    kill(station, SIGINT);
    const int exit = Wait(station);
    kill(sim, SIGTERM);
    Wait(sim);
    std::ifstream lines(records);
    for (std::string line; std::getline(lines, line);)
        if (line.find("\"result\":\"succeeded\"") == std::string::npos)
            throw std::runtime_error("an update did not succeed: " + line);
    if (exit != 0)
        throw std::runtime_error("the station ended with " + std::to_string(exit));
    return {seconds, cpu / seconds / count};
}


} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    double limit = 1.15, cpuLimit = 0.10;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--limit") == 0)
            limit = std::stod(argv[i + 1]);
        else if (std::strcmp(argv[i], "--cpu-limit") == 0)
            cpuLimit = std::stod(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
    }
    std::string pattern = (base / "tavro-station-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path log = dir / "commands.log";
    int result = 0;
    try {
        const std::string package = tavro::bench::PackBenchPackage(dir, log);

        std::vector<double> one, sixteen, cpu;
        for (int round = 0; round < rounds; ++round) {
            const Measure a = Station(1, dir, package, log);
            const Measure b = Station(16, dir, package, log);
            one.push_back(a.seconds);
            sixteen.push_back(b.seconds);
            cpu.push_back(std::max(a.cpuPerUpdate, b.cpuPerUpdate));
            std::printf("round %d: one %.2f s, sixteen %.2f s, station processor %.1f %% of a core per update\n",
                        round + 1, a.seconds, b.seconds, cpu.back() * 100);
            std::fflush(stdout);
        }
        const double ratio = Median(sixteen) / Median(one);
        const double share = Median(cpu);
        std::printf("one instrument       %.2f s (median of %d)\nsixteen instruments  %.2f s (median of %d)\n"
                    "ratio                %.3f (at most %.2f: %s)\n"
                    "station processor    %.1f %% of a core per running update (at most %.0f %%: %s)\n",
                    Median(one), rounds, Median(sixteen), rounds, ratio, limit, ratio <= limit ? "kept" : "NOT KEPT",
                    share * 100, cpuLimit * 100, share <= cpuLimit ? "kept" : "NOT KEPT");
        result = ratio <= limit && share <= cpuLimit ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tavro_bench_station: %s (see %s)\n", failure.what(), log.c_str());
        return 1;
    }
    fs::remove_all(dir);
    return result;
}
