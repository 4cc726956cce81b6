#pragma once
// How long an instrument takes: the link's latency per report and the time
// each family's flash is busy. The rehearsal runs its virtual instrument with
// it and tavro-sim can serve the same, so a rehearsal's time can be held
// against a real run on that timing.

#include <cstdint>

namespace tavro {

// The defaults are the timing a rehearsal assumes: a full-speed USB link (one
// 64-byte report per millisecond each way) and the busy times of typical parts.
struct InstrumentTiming {
    uint64_t linkLatencyMs = 1;     // per report, each way
    uint64_t a1WriteMs = 20;        // per A1 packet
    uint64_t a2EraseMs = 700;       // per A2 sector
    uint64_t a2PackWriteMs = 20;    // per A2 pack
    uint64_t c1EraseMs = 400;       // per C1 sector
    uint64_t c1ChunkWriteMs = 20;   // per C1 chunk
};

} // namespace tavro
