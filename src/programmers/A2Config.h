#pragma once
// The A2 configuration: the record a part's configuration text fills, its
// reader and its checks. Reading and checking need no device and no user
// interface; they hand back what the programmer shows.

#include "programmers/ConfigSyntax.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

// Messages of the configuration check (ShowMessage appends two more blanks).
inline constexpr const char* kA2NoFlashModel = "there is nothing in Flash Modle  ";
inline constexpr const char* kA2NoReservedSector = "there is nothing in Reserved Sector  ";
inline constexpr const char* kA2BlockSizeOutOfRange = "the size of block is out of range   ";
inline constexpr const char* kA2BlockSizeOdd = "the block size should be a even number better  ";
inline constexpr const char* kA2WriteBackTime = "the max waiting time of writing one pack must be more than zero  ";
inline constexpr const char* kA2EraseTime = "the max waiting time of erase one sector must be more than zero  ";
// Configured waits have a ceiling, so that no configuration can make a run
// wait without end on a chip that never finishes.
inline constexpr uint32_t kA2MaxConfiguredWaitMs = 600000;  // 10 minutes
inline constexpr const char* kA2WriteBackTooLong = "maxwriteback must be at most 600000 (ms, 10 minutes)  ";
inline constexpr const char* kA2EraseTimeTooLong = "maxsectorerasetime must be at most 600000 (ms, 10 minutes)  ";
inline constexpr const char* kA2EraseCyclesMismatch =
    "the sector erase cycles not matching the number of it's addr or data   ";
inline constexpr const char* kA2ProgramCyclesMismatch = "the program cycles not matching the number of it's addr or data  ";
inline constexpr const char* kA2WriteBufferCyclesMismatch =
    "the write buffer cycles not matching the number of it's addr or data  ";
inline constexpr const char* kA2ProgramBufferCyclesMismatch =
    "the program buffer cycles not matching the number of it's addr or data number  ";
inline constexpr const char* kA2NoSectorAddress = "the sector address list is empty  ";
// A single address gives its sector no size, and a descending list negative
// ones: neither describes a flash.
inline constexpr const char* kA2SectorListUnordered =
    "the sector address list needs at least two addresses in ascending order";

// The configuration record with its defaults, which a reading starts from.
// Addresses and sizes are in 16-bit words.
struct A2Config {
    uint32_t m_chipType = 1;
    std::string m_flashModel;
    bool m_writeMode = false;
    std::vector<uint32_t> m_reservedSectors;
    uint32_t m_blockSize = 4096;
    uint32_t m_fileOffset = 0;
    uint32_t m_maxWriteBack = 1000;
    uint32_t m_maxSectorEraseTime = 2000;
    uint32_t m_erasedData = 0xffff;
    uint32_t m_resetAddr = 0x3000;
    uint32_t m_resetData = 0xf0;
    uint32_t m_eraseCycles = 6;
    std::vector<uint32_t> m_eraseAddrs, m_eraseData;
    uint32_t m_programCycles = 3;
    std::vector<uint32_t> m_programAddrs, m_programData;
    uint32_t m_writeBufferCycles = 4;
    uint32_t m_writeBufferCount = 0;
    uint32_t m_writeBufferPa1 = 3;
    uint32_t m_writeBufferPa2 = 0xff;
    uint32_t m_writeBufferSa1 = 4;
    uint32_t m_writeBufferSa2 = 0xff;
    std::vector<uint32_t> m_writeBufferAddrs, m_writeBufferData;
    uint32_t m_programBufferCycles = 1;
    uint32_t m_programBufferSa1 = 1;
    uint32_t m_programBufferSa2 = 0xff;
    std::vector<uint32_t> m_programBufferAddrs, m_programBufferData;
    std::vector<uint32_t> m_sectorAddrs;

    bool operator==(const A2Config&) const = default;
};

// Reads configuration text, starting from the defaults. The syntax messages
// go to `diagnostics`, in order; a syntax error ends the reading and keeps
// what was read before it.
A2Config ReadA2ConfigText(const std::string& text, ConfigDiagnostics& diagnostics);

// Reads a configuration file as ReadA2ConfigText reads text; nullopt (with
// kConfigOpenFailed in `diagnostics`) when the file cannot be opened. Throws
// std::runtime_error when the file fails while being read.
std::optional<A2Config> ReadA2ConfigFile(const std::filesystem::path& path, ConfigDiagnostics& diagnostics);

// What the check found: a missing model name is only a warning, and the
// checks after it still run, so that the user's "continue" never carries an
// unchecked sector map or block size into a run. An error among them wins.
struct A2ConfigCheck {
    ConfigResult result = kConfigValid;
    const char* warning = nullptr;  // kA2NoFlashModel, or null
    const char* error = nullptr;    // the message of the first failed check, or null
};

A2ConfigCheck CheckA2Config(const A2Config& config);

} // namespace tavro
