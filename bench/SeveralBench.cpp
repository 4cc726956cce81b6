// Four instruments updated at once against one: the same three-part package
// flashed with --all into tavro-sim serving one instrument, then four, on
// full-speed timing (every report 1 ms late, the virtual instrument's own
// erase and write times). Each run is a process of its own; the wall times
// are the median of a few rounds. Prints both and their ratio, and fails when
// four take more than the allowed multiple of one.
//
//   tavro_bench_several [--rounds N] [--limit X] [--dir DIR]

#include <algorithm>
#include "Spawn.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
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



// Seconds that `flash --all` takes against `count` fresh instruments.
double FlashInto(unsigned count, const fs::path& dir, const std::string& package, const fs::path& log)
{
    const fs::path sockets = dir / ("sim" + std::to_string(count));
    fs::remove_all(sockets);
    fs::create_directories(sockets);
    const pid_t sim = Spawn({TAVRO_SIM_PATH, "--dir", sockets.string(), "--count", std::to_string(count),
                             "--latency-ms", "1"},
                            log);
    const std::string last = "SIM000" + std::to_string(count) + ".sock";
    for (int i = 0; i < 500 && !fs::exists(sockets / last); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    const int exit = Wait(Spawn({TAVRO_CLI_PATH, "--virtual", sockets.string(), "flash", "--all", "--yes", "-q",
                                 package},
                                log));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    kill(sim, SIGTERM);
    Wait(sim);
    if (exit != 0)
        throw std::runtime_error("flash into " + std::to_string(count) + " ended with " + std::to_string(exit));
    return seconds;
}


} // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    double limit = 1.1;
    fs::path base = fs::temp_directory_path();
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--rounds") == 0)
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--limit") == 0)
            limit = std::stod(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
    }
    std::string pattern = (base / "tavro-several-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path log = dir / "commands.log";
    int result = 0;
    try {
        const std::string package = tavro::bench::PackBenchPackage(dir, log);

        std::vector<double> one, four;
        for (int round = 0; round < rounds; ++round) {
            one.push_back(FlashInto(1, dir, package, log));
            four.push_back(FlashInto(4, dir, package, log));
            std::printf("round %d: one %.2f s, four %.2f s\n", round + 1, one.back(), four.back());
            std::fflush(stdout);
        }
        const double ratio = Median(four) / Median(one);
        std::printf("one instrument   %.2f s (median of %d)\nfour instruments %.2f s (median of %d)\n"
                    "ratio            %.3f (at most %.2f: %s)\n",
                    Median(one), rounds, Median(four), rounds, ratio, limit, ratio <= limit ? "kept" : "NOT KEPT");
        result = ratio <= limit ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tavro_bench_several: %s (see %s)\n", failure.what(), log.c_str());
        return 1;
    }
    fs::remove_all(dir);
    return result;
}
