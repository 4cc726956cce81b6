#pragma once
// The A2 family of the virtual boot firmware: a 16-bit parallel NOR flash that
// the host drives with bus write cycles. Like a real part, it starts a sector
// erase only when it sees the whole unlock sequence, stays busy for the erase
// time, and programming only clears bits, so wrong cycle addresses or a
// skipped erase show up in the content. Addresses are word addresses.

#include "sim/Firmware.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace tavro::sim {

struct A2BusCycle {
    uint32_t address;  // as the chip decodes it (see cycleAddressMask)
    uint16_t data;
};

struct A2FirmwareOptions {
    // Sector map: start word address of each sector, ascending; the last
    // sector ends at endAddress. The flash begins at the first sector.
    std::vector<uint32_t> sectorAddrs{0x0000, 0x8000, 0x10000, 0x18000};
    uint32_t endAddress = 0x20000;
    // The sector erase command: every cycle but the last must match under the
    // mask; the last one carries its data to the sector being erased.
    std::vector<A2BusCycle> eraseSequence{{0x555, 0xAA}, {0x2AA, 0x55}, {0x555, 0x80},
                                          {0x555, 0xAA}, {0x2AA, 0x55}, {0, 0x30}};
    // Unlock addresses are decoded from the low address lines only, as on
    // AMD-style parts.
    uint32_t cycleAddressMask = 0x7FF;
    uint64_t eraseDurationMs = 1000;   // from the last erase cycle until the sector reads erased
    bool eraseNeverCompletes = false;  // a chip that stays busy forever
    uint64_t packWriteMs = 25;         // from 0xF4 until 0xD4
    uint8_t initialFill = 0x00;        // the old firmware the flash holds before any erase
    // Where the flash keeps what does not fit its memory cache; empty: all in memory.
    std::filesystem::path pageFile;
};

std::unique_ptr<Firmware> MakeA2Firmware(const A2FirmwareOptions& options = {});

} // namespace tavro::sim
