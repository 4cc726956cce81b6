// Fuzzes the C1 configuration reader with arbitrary file contents. A record
// that passes the validation must be one the update can use: the run against a
// virtual instrument either programs and verifies the data exactly where the
// reserved sectors leave room, or fails only because the data does not fit.

#include "common/Clock.h"
#include "programmers/C1UpdateSys.h"
#include "sim/C1Firmware.h"
#include "sim/InProcessBackend.h"
#include "protocol/BootFirmware.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kCapacity = 0x40000;
constexpr size_t kDataLength = 300;

std::string TempPath(const char* name)
{
    // Removes this process's files when the fuzzer exits.
    struct Cleanup {
        std::vector<std::string> paths;
        ~Cleanup()
        {
            std::error_code ignored;
            for (const auto& path : paths)
                std::filesystem::remove(path, ignored);
        }
    };
    static Cleanup cleanup;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tavro-c1-fuzz-" + std::to_string(::getpid()) + "-" + name))
            .string();
    cleanup.paths.push_back(path);
    return path;
}

const std::string& DataPath()
{
    static const std::string path = [] {
        const std::string p = TempPath("data.bin");
        std::vector<char> bytes(kDataLength);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(i * 7 + 3);
        std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }();
    return path;
}

// Where each data sector belongs, or nothing when the data does not fit.
std::vector<uint64_t> Destinations(const tavro::C1UpdateSys& record)
{
    const std::set<uint32_t> reserved(record.m_reservedSectors.begin(), record.m_reservedSectors.end());
    std::vector<uint64_t> out;
    uint64_t address = 0;
    for (size_t placed = 0; placed < kDataLength; address += record.m_sectorSize) {
        if (address + record.m_sectorSize > kCapacity)
            return {};
        if (!reserved.contains(static_cast<uint32_t>(address))) {
            out.push_back(address);
            placed += record.m_sectorSize;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string configPath = TempPath("config.ini");
    std::ofstream(configPath, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    tavro::VirtualClock clock;
    tavro::sim::InProcessBackend backend(clock);
    tavro::sim::Instrument& instrument = backend.AddInstrument(
        {static_cast<uint16_t>(tavro::g_usbVendorId), static_cast<uint16_t>(tavro::g_usbProductId), "", 0});
    tavro::sim::C1FirmwareOptions options;
    options.capacity = kCapacity;
    options.sectorSize = 1;  // erases exactly the host's sector, whatever its size
    options.eraseDurationMs = 0;
    options.chunkWriteMs = 0;
    const tavro::sim::Firmware& firmware =
        instrument.AddFirmware(tavro::sim::MakeC1Firmware(options), {tavro::boot::kC1ChipType});

    tavro::C1UpdateSys programmer(backend, clock);
    programmer.m_strConfigPath = configPath;
    if (!programmer.ReadConfigFile(configPath))
        std::abort();
    if (programmer.CheckConfig() != 0)
        return 0;
    if (programmer.m_reservedSectors.empty() || programmer.m_sectorSize == 0 || programmer.m_sectorSize > 0x10000 ||
        programmer.m_lineMode > 4 || programmer.m_spiNumber > 1 || programmer.m_chipSelect > 1)
        std::abort();

    const std::vector<uint64_t> destinations = Destinations(programmer);
    bool succeeded = false;
    try {
        succeeded = programmer.Update(DataPath());
    } catch (int) {
        succeeded = false;
    }
    if (succeeded != !destinations.empty())
        std::abort();
    if (succeeded) {
        const auto& flash = firmware.Flash().Bytes();
        for (size_t i = 0; i < kDataLength; ++i) {
            const size_t k = i / programmer.m_sectorSize;
            const uint64_t at = destinations[k] + i % programmer.m_sectorSize;
            if (flash[at] != static_cast<uint8_t>(i * 7 + 3))
                std::abort();
        }
    }
    return 0;
}
