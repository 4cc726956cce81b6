/*
 * Builds a virtual instrument by registering one firmware per chip family with the chip-type bytes
 * that select it; MakeStandardInstrument creates the instrument and hands it to
 * AddStandardFamilies, so both ways set it up alike.
 */
#include "sim/StandardInstrument.h"

namespace tavro::sim {

void AddStandardFamilies(Instrument& instrument, const StandardInstrumentOptions& options)
{
    instrument.AddFirmware(MakeA1Firmware(options.a1), options.a1ChipTypes);
    instrument.AddFirmware(MakeA2Firmware(options.a2), options.a2ChipTypes);
    instrument.AddFirmware(MakeC1Firmware(options.c1), options.c1ChipTypes);
}

std::unique_ptr<Instrument> MakeStandardInstrument(InstrumentOptions instrument,
                                                   const StandardInstrumentOptions& options)
{
    auto made = std::make_unique<Instrument>(std::move(instrument));
    AddStandardFamilies(*made, options);
    return made;
}

} // namespace tavro::sim
