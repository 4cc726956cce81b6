#pragma once
// flash's options, and flash with --all, or --serial or --port given more
// than once:
// every chosen instrument is updated at once, each on a thread of its own with
// its own transport, engine and work directory. The screen shows a line per
// instrument and ends with a table of the outcomes.

#include "cli/Commands.h"
#include "cli/InstrumentChoice.h"
#include "common/RunSchedule.h"

#include <string>
#include <vector>

namespace tavro {

struct FlashOptions {
    std::string package;
    bool dryRun = false;
    bool json = false;
    bool yes = false;
    bool quiet = false;
    bool verbose = false;
    std::string waitText;     // --wait's value: the seconds; "true" when bare
    double waitSeconds = -1;  // < 0: do not wait
    std::string trace;
    bool all = false;                  // --all
    std::vector<std::string> serials;  // every --serial
    std::vector<std::string> ports;    // every --port
    InstrumentChoice choice;           // one instrument: the first --serial, --path, the first --port
};

// Whether the options choose several instruments at once. Several --serial
// and --port choose every instrument that any of them names.
inline bool FlashesSeveral(const FlashOptions& options)
{
    return options.all || options.serials.size() > 1 || options.ports.size() > 1;
}

// Updates them all; returns when every run succeeded, else throws the
// CommandFailure of the worst outcome: interrupted (130), failed after
// something was sent (1), could not be opened (4). `schedule` is what each run
// is expected to keep, for its time left.
void FlashSeveral(const CliContext& context, const FlashOptions& options, const PackageDescription& package,
                  const RunSchedule& schedule);

} // namespace tavro
