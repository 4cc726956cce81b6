#pragma once
// The C1 family of the virtual boot firmware: a serial (SPI) NOR flash that the
// host erases and writes sector by sector. Like a real part, an erase takes
// time, the flash cannot be programmed while it is busy, and programming only
// clears bits, so a skipped erase or a wrong address shows up in the content.

#include "sim/Firmware.h"

#include <cstdint>
#include <filesystem>
#include <memory>

namespace tavro::sim {

struct C1FirmwareOptions {
    uint32_t capacity = 0x400000;       // bytes; also reported by the setup reply
    uint32_t sectorSize = 0x10000;      // the flash's own erase unit
    uint64_t eraseDurationMs = 400;     // from the erase request until the sector reads erased
    bool eraseNeverCompletes = false;   // a chip that stays busy forever
    uint64_t chunkWriteMs = 16;         // time to program one chunk before 0xF4 is answered
    // Where the flash keeps what does not fit its memory cache; empty: all in memory.
    std::filesystem::path pageFile;
};

std::unique_ptr<Firmware> MakeC1Firmware(const C1FirmwareOptions& options = {});

} // namespace tavro::sim
