#pragma once
// Starting the real programs from a benchmark, their output to a log file,
// and the pieces the benchmarks that run them share.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavro::bench {

// Starts argv[0] (a path) with standard output and error appended to `log`.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::filesystem::path& log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
    return pid;
}

// Its exit code, or -1 when a signal ended it.
inline int Wait(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `bytes` of reproducible noise, a part's data.
inline void WriteRandom(const std::filesystem::path& path, size_t bytes, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<char> data(bytes);
    for (char& c : data)
        c = static_cast<char>(generator());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

#ifdef TAVRO_CLI_PATH
// The three-part package the process benchmarks flash (A1 10 kB, A2 150 kB,
// C1 70 kB of noise, the demo's configurations), packed into `dir`.
inline std::string PackBenchPackage(const std::filesystem::path& dir, const std::filesystem::path& log)
{
    const std::string examples = std::string(TAVRO_EXAMPLES_DIR) + "/demo/";
    WriteRandom(dir / "A1.BIN", 10000, 1);
    WriteRandom(dir / "A2.BIN", 150000, 2);
    WriteRandom(dir / "C1.BIN", 70000, 3);
    const std::string package = (dir / "BENCH.DAT").string();
    if (Wait(Spawn({TAVRO_CLI_PATH, "pack", "-o", package, "--model", "BENCH", "--version", "1", "--part",
                    "A1:" + examples + "A1.ini:" + (dir / "A1.BIN").string(), "--part",
                    "A2:" + examples + "A2.ini:" + (dir / "A2.BIN").string(), "--part",
                    "C1:" + examples + "C1.ini:" + (dir / "C1.BIN").string()},
                   log)) != 0)
        throw std::runtime_error("cannot pack the package");
    return package;
}
#endif

} // namespace tavro::bench
