#pragma once
// The virtual instrument as tavro-sim and the tests use it: the boot firmware
// with every chip family, each selected by its handshake chip types.

#include "sim/A1Firmware.h"
#include "sim/A2Firmware.h"
#include "sim/C1Firmware.h"
#include "sim/Instrument.h"
#include "sim/BootCodes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tavro::sim {

struct StandardInstrumentOptions {
    A1FirmwareOptions a1;
    A2FirmwareOptions a2;
    C1FirmwareOptions c1;
    // Chip-type bytes of the handshake that select each family.
    std::vector<uint8_t> a1ChipTypes{0xA1};
    std::vector<uint8_t> a2ChipTypes{0xA2, 0x01};  // 1: the A2 configuration's default
    std::vector<uint8_t> c1ChipTypes{fw::kC1ChipType};  // the C1 programmer always sends it
};

// Adds every family to an instrument (for example one of an InProcessBackend).
void AddStandardFamilies(Instrument& instrument, const StandardInstrumentOptions& options = {});
std::unique_ptr<Instrument> MakeStandardInstrument(InstrumentOptions instrument,
                                                   const StandardInstrumentOptions& options = {});

} // namespace tavro::sim
