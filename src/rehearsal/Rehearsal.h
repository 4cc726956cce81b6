#pragma once
// A rehearsal of an update on a virtual instrument whose geometry is taken from
// the package's own configurations, in virtual time: it shows every message the
// real run would show and how long the protocol will take, before a real
// instrument is touched.

#include "common/InstrumentTiming.h"
#include "common/RunSchedule.h"
#include "common/RunUi.h"
#include "package/Package.h"
#include "update/RunReport.h"

#include <cstdint>
#include <cstdio>

namespace tavro {

class CIni;

// The rehearsal's timing; tavro-sim --rehearsal-timing serves the default one.
using RehearsalTiming = InstrumentTiming;

struct RehearsalResult {
    RunReport report;          // as a real run would end
    uint64_t protocolMs = 0;   // the time the run took in virtual time
    // When each part reached each share of its progress; complete only when
    // the rehearsal succeeded.
    RunSchedule schedule;
};

// With `trace`, every report sent and received is written there, stamped
// with the rehearsal's virtual time.
RehearsalResult RehearseUpdate(const PackageDescription& package, const CIni& language, RunUi& ui,
                               const RehearsalTiming& timing = {}, std::FILE* trace = nullptr);

// A rehearsal that nobody watches (its questions answered Yes): its report
// tells whether the package can be written at all, as far as that depends on
// the package alone, and its schedule how long a real run takes.
RehearsalResult RehearseUnwatched(const PackageDescription& package, const CIni& language,
                                  const RehearsalTiming& timing = {});

// Why no instrument could take a package whose rehearsal failed, as the window
// and the command line say it: "The update package cannot be written (part 2/3, A2
// parallel flash): not enough sector size", in the language file's words.
std::string UnwritableText(const CIni& language, const RunReport& report);

// The schedule a real run of the package is expected to keep, from a rehearsal
// that nobody watches; empty when it fails.
RunSchedule ExpectedSchedule(const PackageDescription& package, const CIni& language,
                             const RehearsalTiming& timing = {});

} // namespace tavro
