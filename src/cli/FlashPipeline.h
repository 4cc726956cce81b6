#pragma once
// The pieces every flash shares, whether it updates one instrument or several:
// the trace file, the stack of backends a run talks through, and the wait for
// instruments to come.

#include "cli/Commands.h"
#include "cli/InstrumentChoice.h"
#include "common/Clock.h"
#include "common/RunSchedule.h"
#include "package/Package.h"
#include "usb/TracingBackend.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

// How often a wait for instruments looks again when no event says one came.
inline constexpr uint64_t kWaitPollMs = 500;

struct FlashOptions;

// The instruments attached with the configured USB ids.
std::vector<HidDeviceInfo> AttachedInstruments(HidBackend& backend);

// The package and the options every run of flash and the station share:
// --json, --yes, -q and -v, with the words that differ between them.
struct RunOptionTexts {
    const char* json;
    const char* yes;
    const char* quiet;
    const char* verbose;
};
void AddRunOptions(CLI::App& command, FlashOptions& options, const RunOptionTexts& texts);

// Why no instrument could take the package, from a rehearsal of it: a
// configuration its programmer refuses, data larger than the chip it
// describes ("The update package cannot be written (part 2/3, A2 parallel flash):
// not enough sector size"). None when it can be written; `schedule` then
// gets the rehearsal's.
std::optional<std::string> WhyUnwritable(const CliContext& context, const PackageDescription& package,
                                         RunSchedule* schedule = nullptr);

// Every flash and the station rehearse the package before anything is sent:
// one that cannot be written is refused with the package's failure (exit 3);
// else the rehearsal's schedule gives the runs their time left.
RunSchedule CheckBeforeSending(const CliContext& context, const PackageDescription& package);

// Every part's data size, in the run's order, for the overall progress.
std::vector<uint64_t> PartSizes(const PackageDescription& package);

// The file --trace writes; none for an empty path. Throws the usage failure
// when it cannot be written.
class TraceFile {
public:
    explicit TraceFile(const std::string& path);
    ~TraceFile();
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;
    std::FILE* Get() const { return m_file; }

private:
    std::FILE* m_file = nullptr;
};

// The transport of one run, from the bottom: the backend the options choose
// (USB, or --virtual), the view of the chosen instrument alone, the --trace
// recorder and the -v recorder. The engine talks to Top().
class BackendStack {
public:
    // `tracePath` may be empty (no trace); `verbose` null (no -v).
    BackendStack(const CliContext& context, InstrumentChoice choice, Clock& clock, const std::string& tracePath,
                 std::FILE* verbose);
    BackendStack(const BackendStack&) = delete;
    BackendStack& operator=(const BackendStack&) = delete;

    ChosenBackend& Chosen() { return *m_chosen; }
    HidBackend& Top() { return *m_top; }

private:
    TraceFile m_trace;
    std::unique_ptr<HidBackend> m_usb;
    std::unique_ptr<ChosenBackend> m_chosen;
    std::unique_ptr<TracingBackend> m_tracing, m_verbose;
    HidBackend* m_top = nullptr;
};

// Asks `ready` again after each HID device that arrives and at least every
// kWaitPollMs, until it says yes, `waitSeconds` have passed or a signal asked
// to stop. True when it said yes.
bool WaitForInstruments(Clock& clock, double waitSeconds, const std::function<bool()>& ready);

} // namespace tavro
