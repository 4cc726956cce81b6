#pragma once
// The C1 configuration: the record a part's configuration text fills, its
// reader and its checks. Reading and checking need no device and no user
// interface; they hand back what the programmer shows.

#include "programmers/ConfigSyntax.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

// Validation messages (ShowMessage appends two more blanks).
inline constexpr const char* kC1NoReservedSector = "there is nothing in Reserved Sector  ";
inline constexpr const char* kC1LineModeOutOfRange = "the line mode is out of range   ";
inline constexpr const char* kC1SpiNumberOutOfRange = "the spi number is out of range   ";
inline constexpr const char* kC1ChipSelectOutOfRange = "the chip select is out of range   ";
inline constexpr const char* kC1SectorSizeOutOfRange = "the size of block is out of range   ";

// The configuration record with the defaults each reading starts from.
// Addresses and sizes are in bytes.
struct C1Config {
    std::vector<uint32_t> m_reservedSectors;
    uint32_t m_lineMode = 1;
    uint32_t m_spiNumber = 0;
    uint32_t m_chipSelect = 0;
    uint32_t m_sectorSize = 0x10000;

    bool operator==(const C1Config&) const = default;
};

// Reads configuration text, starting from the defaults. The syntax messages
// go to `diagnostics`, in order; a syntax error ends the reading and keeps
// what was read before it.
C1Config ReadC1ConfigText(const std::string& text, ConfigDiagnostics& diagnostics);

// Reads a configuration file as ReadC1ConfigText reads text; nullopt (with
// kConfigOpenFailed in `diagnostics`) when the file cannot be opened. Throws
// std::runtime_error when the file fails while being read.
std::optional<C1Config> ReadC1ConfigFile(const std::filesystem::path& path, ConfigDiagnostics& diagnostics);

// The message of the first check the record fails, or null when it passes.
const char* CheckC1Config(const C1Config& config);

} // namespace tavro
