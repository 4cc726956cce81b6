// Peak memory of the command-line tool on packages much larger than the
// ceiling it must keep: a package whose C1 data region is a 2 GiB sparse file
// (checked, rehearsed, and flashed into an instrument too small for it), a
// 72 MiB C1 part of varied data flashed whole into the virtual instrument and
// rehearsed, and a 72 MiB A2 part rehearsed. Each command runs as
// its own process; its peak resident size comes from the kernel's account of
// the child. Prints one line per command and fails when one goes over.
//
//   tavro_bench_memory [--ceiling-mib N] [--dir DIR]

#include "Spawn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using tavro::bench::Spawn;

// The defaults describe a run with no result. The exit code -1 also marks a child ended by a
// signal, and it matches no expected exit in the table below, so a crash counts as a failure.
struct Measured {
    int exitCode = -1;
    double peakMib = 0;
    double seconds = 0;
};

// Reaps the child with wait4, which hands back the resource usage of that one process.
// RUSAGE_CHILDREN would give the largest peak among all children reaped so far, and one big
// command would then hide the figures of those after it.
Measured Run(const std::vector<std::string>& argv, const std::filesystem::path& log)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = Spawn(argv, log);
    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait before the child has ended, so it is taken up again.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    Measured measured;
    measured.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Linux counts ru_maxrss in KiB: 65536 becomes 64.0 MiB.
    measured.peakMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return measured;
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the next
// command finds the whole file.
void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Refills a single 1 MiB block (131072 words of 8 bytes), so memory use here does not grow with
// the file. The fixed seed gives the same bytes on each run.
void WriteRandom(const std::filesystem::path& path, uint64_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 generator(42);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t done = 0; done < bytes; done += block.size() * sizeof(uint64_t)) {
        for (auto& word : block)
            word = generator();
        // Trims the last block when the size is not a whole number of MiB: for 1.5 MiB the second
        // write carries 512 KiB.
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(std::min<uint64_t>(bytes - done, block.size() * sizeof(uint64_t))));
    }
}

// The demo's A2 configuration with a sector list of 64 KiB sectors long
// enough for `bytes` of image.
std::string A2ConfigFor(uint64_t bytes)
{
    std::ifstream in(std::string(TAVRO_EXAMPLES_DIR) + "/demo/A2.ini", std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t list = text.find("[Sector Address List]");
    if (list == std::string::npos)
        throw std::runtime_error("the demo A2 configuration has no sector list");
    // Cuts the demo's own list along with everything that follows its heading; only the sections
    // before it are carried over.
    text.resize(list);
    text += "[Sector Address List]\n";
    // The list counts in 16-bit words, so 64 KiB is 0x8000 of them.
    const uint64_t sectorWords = 0x8000;
    // The comparison includes the end address. For 72 MiB, bytes / 2 is 0x2400000 words, which
    // gives 1153 lines from 0x0 to 0x2400000, the last one just past the image.
    for (uint64_t words = 0; words <= bytes / 2; words += sectorWords) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%llx\n", static_cast<unsigned long long>(words));
        text += line;
    }
    return text;
}

constexpr const char* kC1Config =
    "[reserved sector]\n0xFFFFFFFF\n[line mode]\nmode = 1\n[spi number]\nspi = 0\n"
    "[chip select number]\ncs = 0\n[sector size]\nsize = 0x10000\n";

} // namespace

int main(int argc, char** argv)
{
    double ceilingMib = 64;
    std::filesystem::path base = std::filesystem::temp_directory_path();
    // Arguments are taken in pairs: a last flag without its value is ignored, and so is a pair
    // with an unknown flag.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--ceiling-mib") == 0)
            ceilingMib = std::stod(argv[i + 1]);
        else if (std::strcmp(argv[i], "--dir") == 0)
            base = argv[i + 1];
    }
    const std::string cli = TAVRO_CLI_PATH;
    const std::string sim = TAVRO_SIM_PATH;

    // mkdtemp writes the final name over the X characters, so the string must be writable, and it
    // holds the real path afterwards.
    std::string pattern = (base / "tavro-memory-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::filesystem::path dir = pattern;
    const std::filesystem::path log = dir / "commands.log";
    int failures = 0;
    // Stays -1 until the simulator has started. The cleanup tests for this, because kill with -1
    // would signal every process the user is allowed to signal.
    pid_t simPid = -1;
    try {
        WriteText(dir / "C1.ini", kC1Config);
        // 2 GiB less one sector: the largest C1 data the protocol's 32-bit
        // fields carry, as a sparse file that reads as zeros.
        const std::filesystem::path big = dir / "BIG.BIN";
        { std::ofstream touch(big, std::ios::binary); }
        // resize_file needs an existing file, hence the empty one made just before. The size comes
        // to 0x7FFF0000 bytes.
        std::filesystem::resize_file(big, (uint64_t{1} << 31) - 0x10000);
        WriteRandom(dir / "MID.BIN", uint64_t{72} << 20);
        // The A2 case packs the same MID.BIN as the C1 case, so the sector list has to cover that
        // file's size.
        WriteText(dir / "A2.ini", A2ConfigFor(uint64_t{72} << 20));

        std::filesystem::create_directory(dir / "sim");
        // The capacity of 128 MiB lies between the two C1 images: the 72 MiB one fits and the 2
        // GiB one does not.
        simPid = Spawn({sim, "--dir", (dir / "sim").string(), "--erase-ms", "0", "--c1-chunk-ms", "0",
                        "--c1-capacity", std::to_string(uint64_t{128} << 20)},
                       dir / "sim.log");
        // Gives the simulator time to come up. The first three commands do not use it, so it has
        // their running time as well.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        const std::string bigDat = (dir / "BIG.DAT").string();
        const std::string midDat = (dir / "MID.DAT").string();
        const std::string a2Dat = (dir / "A2.DAT").string();
        const std::string simDir = (dir / "sim").string();
        struct Case {
            const char* name;
            std::vector<std::string> argv;
            int expectedExit;
        };
        // The order matters: each pack command writes the package that the commands after it read.
        // The flash into too small an instrument passes only with exit code 1, and the simulator
        // must still take the 72 MiB flash that follows.
        const std::vector<Case> cases = {
            {"pack 2 GiB sparse C1", {cli, "pack", "-o", bigDat, "--model", "MEM", "--version", "1", "--part",
                                      "C1:" + (dir / "C1.ini").string() + ":" + big.string()}, 0},
            {"verify 2 GiB", {cli, "verify", bigDat}, 0},
            {"flash --dry-run 2 GiB", {cli, "flash", "--dry-run", "--yes", bigDat}, 0},
            {"flash 2 GiB into 128 MiB", {cli, "--virtual", simDir, "flash", "--yes", bigDat}, 1},
            {"pack 72 MiB C1", {cli, "pack", "-o", midDat, "--model", "MEM", "--version", "1", "--part",
                                "C1:" + (dir / "C1.ini").string() + ":" + (dir / "MID.BIN").string()}, 0},
            {"flash 72 MiB C1", {cli, "--virtual", simDir, "flash", "--yes", midDat}, 0},
            {"flash --dry-run 72 MiB C1", {cli, "flash", "--dry-run", "--yes", midDat}, 0},
            {"pack 72 MiB A2", {cli, "pack", "-o", a2Dat, "--model", "MEM", "--version", "1", "--part",
                                "A2:" + (dir / "A2.ini").string() + ":" + (dir / "MID.BIN").string()}, 0},
            {"flash --dry-run 72 MiB A2", {cli, "flash", "--dry-run", "--yes", a2Dat}, 0},
        };
        std::printf("%-28s %6s %10s %9s\n", "command", "exit", "peak MiB", "seconds");
        for (const Case& c : cases) {
            const Measured m = Run(c.argv, log);
            const bool over = m.peakMib > ceilingMib;
            const bool wrongExit = m.exitCode != c.expectedExit;
            // Adds at most one per command, even when both checks fail. The loop goes on, so the
            // table covers the later commands too.
            failures += over || wrongExit;
            std::printf("%-28s %6d %10.1f %9.1f%s%s\n", c.name, m.exitCode, m.peakMib, m.seconds,
                        over ? "  OVER THE CEILING" : "", wrongExit ? "  UNEXPECTED EXIT" : "");
            std::fflush(stdout);
        }
        std::printf("ceiling %.0f MiB: %s\n", ceilingMib, failures == 0 ? "kept" : "NOT KEPT (see commands.log)");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "tavro_bench_memory: %s\n", failure.what());
        // Only zero or not zero matters from here on; this keeps the directory and makes the exit
        // code 1.
        failures = 1;
    }
    // Runs after an exception as well. The simulator is stopped and reaped before the directory it
    // works in is removed.
    if (simPid > 0) {
        kill(simPid, SIGTERM);
        waitpid(simPid, nullptr, 0);
    }
    // After a failure the whole directory stays, packages and images included, not just the log.
    if (failures != 0)
        std::fprintf(stderr, "commands' output kept in %s\n", log.c_str());
    else
        std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
