#pragma once
// A rehearsal of an update on a virtual instrument whose geometry is taken from
// the package's own configurations, in virtual time: it shows every message the
// real run would show and how long the protocol will take, before a real
// instrument is touched.

#include "common/RunUi.h"
#include "package/Package.h"

#include <cstdint>
#include <cstdio>

namespace tavro {

class CIni;

struct RehearsalTiming {
    uint64_t linkLatencyMs = 1;  // per report, each way (full-speed USB)
    uint64_t a2EraseMs = 700;    // per sector
    uint64_t c1EraseMs = 400;    // per 64 KiB sector
    uint64_t writeMs = 20;       // per pack, chunk or packet
};

struct RehearsalResult {
    int outcome = 0;           // a RunOutcome
    uint64_t protocolMs = 0;   // the time the run took in virtual time
};

// With `trace`, every report sent and received is written there, stamped
// with the rehearsal's virtual time.
RehearsalResult RehearseUpdate(const PackageDescription& package, const CIni& language, RunUi& ui,
                               const RehearsalTiming& timing = {}, std::FILE* trace = nullptr);

} // namespace tavro
