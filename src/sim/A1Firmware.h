#pragma once
// The A1 family of the virtual boot firmware: a block writer. The host
// announces each packet with a header, sends its bytes in small packets, and
// the firmware answers once the packet is complete: its sum accepted, then
// written. Erasing before writing is the block writer's own business, so the
// flash holds exactly what was sent, wherever it was sent.

#include "sim/Firmware.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace tavro::sim {

struct A1FirmwareOptions {
    size_t chipSize = 512 * 1024;
    // From the packet's sum accepted (0xF4) to writing ended (0xD4).
    uint64_t writeTimeMs = 30;
    // A packet whose bytes stop arriving for this long is abandoned, so a host
    // that gave up in the middle of one can greet the firmware again.
    uint64_t packetIdleTimeoutMs = 10000;
    // Where the flash keeps what does not fit its memory cache; empty: all in memory.
    std::filesystem::path pageFile;
};

std::unique_ptr<Firmware> MakeA1Firmware(const A1FirmwareOptions& options = {});

} // namespace tavro::sim
