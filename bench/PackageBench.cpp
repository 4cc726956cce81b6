// Validating a 1 GiB package from a warm page cache (every region summed and
// hashed), beside a plain read of the same file: validation should reach at
// least 0.9 of the plain read's throughput (it prints the ratio of the two
// best times), and its memory must not follow the package's size. Extracting
// the part (summed and hashed again as it is written) is timed beside them.
//
//   tavro_bench_package [--package-dir DIR] [--package-mib N] [benchmark flags]

#include "package/Extract.h"
#include "package/Package.h"
#include "package/PackageWriter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

std::filesystem::path g_package;
uint64_t g_packageBytes = 0;

// Peak resident memory of the process so far.
double PeakMib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A data image of `mib` MiB written in pieces, so making it costs no memory.
void WriteImage(const std::filesystem::path& path, uint64_t mib)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> block(1 << 20);
    uint32_t state = 0x12345678;
    for (uint64_t m = 0; m < mib; ++m) {
        for (auto& byte : block) {
            state = state * 1664525u + 1013904223u;
            byte = static_cast<uint8_t>(state >> 24);
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

void PlainRead(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<uint8_t> buffer(256 * 1024);
    ssize_t got;
    while ((got = ::read(fd, buffer.data(), buffer.size())) > 0)
        benchmark::DoNotOptimize(buffer.data());
    ::close(fd);
}

void BM_PlainRead(benchmark::State& state)
{
    for (auto _ : state)
        PlainRead(g_package);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_packageBytes));
    state.counters["peak_MiB"] = PeakMib();
}

void BM_ValidatePackage(benchmark::State& state)
{
    for (auto _ : state) {
        tavro::PackageDescription description;
        if (auto error = tavro::ReadPackage(g_package.string(), description))
            state.SkipWithError(error->key.c_str());
        benchmark::DoNotOptimize(description);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_packageBytes));
    state.counters["peak_MiB"] = PeakMib();
}

void BM_ExtractPart(benchmark::State& state)
{
    tavro::PackageDescription description;
    if (auto error = tavro::ReadPackage(g_package.string(), description)) {
        state.SkipWithError(error->key.c_str());
        return;
    }
    const std::filesystem::path config = g_package.string() + ".ini", data = g_package.string() + ".bin";
    for (auto _ : state) {
        if (!tavro::ExtractPart(description, 0, config, data).ok)
            state.SkipWithError("the part did not extract");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_packageBytes));
    state.counters["peak_MiB"] = PeakMib();
    std::error_code ignored;
    std::filesystem::remove(config, ignored);
    std::filesystem::remove(data, ignored);
}

// Plain read time over validation time, each the best of seven runs taken in
// turn: on a machine shared with other work the best run is the one least
// disturbed, and taking them in turn gives both the same conditions.
double ValidationRatio()
{
    auto seconds = [](auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    double plain = 1e9, validation = 1e9;
    for (int i = 0; i < 7; ++i) {
        plain = std::min(plain, seconds([] { PlainRead(g_package); }));
        validation = std::min(validation, seconds([] {
            tavro::PackageDescription description;
            benchmark::DoNotOptimize(tavro::ReadPackage(g_package.string(), description));
        }));
    }
    return plain / validation;
}

BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ValidatePackage)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_ExtractPart)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path directory = std::filesystem::temp_directory_path();
    uint64_t mib = 1024;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--package-dir") == 0 && i + 1 < argc)
            directory = argv[++i];
        else if (std::strcmp(argv[i], "--package-mib") == 0 && i + 1 < argc)
            mib = std::stoull(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());

    const std::string stem = "tavro-bench-" + std::to_string(getpid());
    const std::filesystem::path image = directory / (stem + ".bin");
    g_package = directory / (stem + ".DAT");
    int status = 0;
    try {
        WriteImage(image, mib);
        tavro::PackageContents contents;
        contents.model = "BENCH";
        contents.version = "1.0";
        tavro::PackagePart part;
        part.chipTag = "A2";
        part.config.assign(64, '\n');
        part.dataFile = image;
        contents.parts.push_back(part);
        std::string error;
        if (!tavro::WritePackage(g_package, contents, &error))
            throw std::runtime_error(error);
        std::filesystem::remove(image);
        g_packageBytes = std::filesystem::file_size(g_package);
        std::cout << "package: " << g_package << ", " << g_packageBytes << " bytes; peak before runs "
                  << PeakMib() << " MiB\n";
        PlainRead(g_package);  // warm the page cache
        benchmark::RunSpecifiedBenchmarks();
        std::cout << "validation throughput / plain read throughput: " << ValidationRatio() << " (goal: 0.9 or more)\n";
    } catch (const std::exception& failure) {
        std::cerr << "tavro_bench_package: " << failure.what() << '\n';
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove(image, ignored);
    std::filesystem::remove(g_package, ignored);
    benchmark::Shutdown();
    return status;
}
