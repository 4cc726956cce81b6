#pragma once
// The virtual instrument set to a timing description: the rehearsal and
// tavro-sim --rehearsal-timing go through here, so both serve the same times.

#include "common/InstrumentTiming.h"
#include "sim/Instrument.h"
#include "sim/StandardInstrument.h"

namespace tavro::sim {

inline void ApplyTiming(const InstrumentTiming& timing, InstrumentOptions& instrument,
                        StandardInstrumentOptions& families)
{
    instrument.reportLatencyMs = timing.linkLatencyMs;
    families.a1.writeTimeMs = timing.a1WriteMs;
    families.a2.eraseDurationMs = timing.a2EraseMs;
    families.a2.packWriteMs = timing.a2PackWriteMs;
    families.c1.eraseDurationMs = timing.c1EraseMs;
    families.c1.chunkWriteMs = timing.c1ChunkWriteMs;
}

} // namespace tavro::sim
