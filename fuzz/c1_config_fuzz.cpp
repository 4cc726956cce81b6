// Fuzzes the C1 configuration reader with arbitrary texts. Read from memory
// and from a file, a text gives the same record and the same messages; a
// record that passes the validation must be one the update can use: the run
// against a virtual instrument either programs and verifies the data exactly
// where the reserved sectors leave room, or fails only because the data does
// not fit.

#include "common/Clock.h"
#include "programmers/C1Config.h"
#include "programmers/C1UpdateSys.h"
#include "sim/C1Firmware.h"
#include "sim/InProcessBackend.h"
#include "protocol/BootFirmware.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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
std::vector<uint64_t> Destinations(const tavro::C1Config& record)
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
    const std::string text(reinterpret_cast<const char*>(data), size);
    tavro::ConfigDiagnostics diagnostics;
    const tavro::C1Config record = tavro::ReadC1ConfigText(text, diagnostics);

    static const std::string configPath = TempPath("config.ini");
    std::ofstream(configPath, std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
    tavro::ConfigDiagnostics fileDiagnostics;
    const std::optional<tavro::C1Config> fromFile = tavro::ReadC1ConfigFile(configPath, fileDiagnostics);
    if (!fromFile || *fromFile != record || fileDiagnostics != diagnostics)
        std::abort();
    if (tavro::CheckC1Config(record))
        return 0;
    if (record.m_reservedSectors.empty() || record.m_sectorSize == 0 || record.m_sectorSize > 0x10000 ||
        record.m_lineMode > 4 || record.m_spiNumber > 1 || record.m_chipSelect > 1)
        std::abort();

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
    programmer.SetConfigPath(configPath);
    const std::vector<uint64_t> destinations = Destinations(record);
    const bool succeeded = programmer.Update(DataPath()) == tavro::PartResult::Succeeded;
    if (succeeded != !destinations.empty() || programmer.Config() != record)
        std::abort();
    if (succeeded) {
        const auto& flash = firmware.Flash().Bytes();
        for (size_t i = 0; i < kDataLength; ++i) {
            const size_t k = i / record.m_sectorSize;
            const uint64_t at = destinations[k] + i % record.m_sectorSize;
            if (flash[at] != static_cast<uint8_t>(i * 7 + 3))
                std::abort();
        }
    }
    return 0;
}
