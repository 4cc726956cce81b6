/*
 * Prepares what a flash needs before and around its runs: it rehearses the package, stacks the
 * backends and waits for instruments to appear. CheckBeforeSending turns a failed rehearsal into
 * an exception, so callers get a schedule only for a package that can be written. BackendStack
 * layers a view of the chosen instrument and up to two recorders over the backend, and the engine
 * talks to the topmost layer.
 */
#include "cli/FlashPipeline.h"

#include "cli/Backend.h"
#include "cli/FlashOutcome.h"
#include "cli/FlashSeveral.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "rehearsal/Rehearsal.h"
#include "usb/ArrivalWatch.h"
#include "usb/CommonUsb.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace tavro {

std::vector<HidDeviceInfo> AttachedInstruments(HidBackend& backend)
{
    return backend.Enumerate(static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId));
}

std::optional<std::string> WhyUnwritable(const CliContext& context, const PackageDescription& package,
                                         RunSchedule* schedule)
{
    RehearsalResult rehearsal = RehearseUnwatched(package, context.language);
    if (rehearsal.report.Succeeded()) {
        // Filled only on success; after a failed rehearsal the caller's schedule is left as it
        // was.
        if (schedule)
            *schedule = std::move(rehearsal.schedule);
        return std::nullopt;
    }
    return PrintableText(UnwritableText(context.language, rehearsal.report));
}

RunSchedule CheckBeforeSending(const CliContext& context, const PackageDescription& package)
{
    RunSchedule schedule;
    if (const auto problem = WhyUnwritable(context, package, &schedule))
        throw CommandFailure(kExitBadPackage, *problem + "\nNothing was sent to any instrument.");
    return schedule;
}

void AddRunOptions(CLI::App& command, FlashOptions& options, const RunOptionTexts& texts)
{
    // A missing package is the package's failure (exit 3, the language file's
    // text), as in every command, not the parser's.
    command.add_option("PACKAGE", options.package, "The update package (.DAT)")->required();
    command.add_flag("-j,--json", options.json, texts.json);
    command.add_flag("-y,--yes", options.yes, texts.yes);
    // Kept so that -v can be declared to exclude it; giving both is a parse error.
    CLI::Option* quiet = command.add_flag("-q,--quiet", options.quiet, texts.quiet);
    command.add_flag("-v,--verbose", options.verbose, texts.verbose)->excludes(quiet);
}

std::vector<uint64_t> PartSizes(const PackageDescription& package)
{
    std::vector<uint64_t> sizes;
    for (size_t k = 0; k < package.PartsInUse(); ++k)
        sizes.push_back(package.m_dataLength[k]);
    return sizes;
}

TraceFile::TraceFile(const std::string& path)
{
    if (path.empty())
        return;
    // An existing file of that name is emptied.
    m_file = std::fopen(path.c_str(), "w");
    if (!m_file)
        throw CommandFailure(kExitUsage, "Cannot write the trace file " + path);
}

TraceFile::~TraceFile()
{
    if (m_file)
        std::fclose(m_file);
}

// Members are initialized in declaration order, so an unwritable trace file throws before the
// backend is made. Destruction runs in reverse: the recorders go before the layers they wrap and
// before the trace file closes.
BackendStack::BackendStack(const CliContext& context, InstrumentChoice choice, Clock& clock,
                           const std::string& tracePath, std::FILE* verbose)
    : m_trace(tracePath),
      m_usb(MakeBackend(context)),
      m_chosen(std::make_unique<ChosenBackend>(*m_usb, std::move(choice))),
      m_top(m_chosen.get())
{
    if (m_trace.Get()) {
        m_tracing = std::make_unique<TracingBackend>(*m_top, clock, m_trace.Get());
        m_top = m_tracing.get();
    }
    // Wraps whatever is on top by now, so with both recorders a call passes this one, then the
    // trace recorder, then the chosen view.
    if (verbose) {
        m_verbose = std::make_unique<TracingBackend>(*m_top, clock, verbose);
        m_top = m_verbose.get();
    }
}

bool WaitForInstruments(Clock& clock, double waitSeconds, const std::function<bool()>& ready)
{
    // An arriving hidraw node ends a wait at once where udev tells; the
    // instruments are looked for at least every poll interval all the same
    // (a virtual instrument, or no udev daemon).
    ArrivalWatch arrivals(clock);
    const uint64_t deadline = clock.NowMs() + static_cast<uint64_t>(waitSeconds * 1000);
    bool done = false;
    // The condition is not asked before the first wait, so callers check it themselves first. A
    // wait of 0 seconds gives false without asking at all.
    for (uint64_t now = clock.NowMs(); !done && now < deadline && !InterruptGuard::Requested();
         now = clock.NowMs()) {
        // The loop condition keeps now below the deadline, so the subtraction can't wrap. With 200
        // ms left the limit is 200, not kWaitPollMs.
        arrivals.Wait(std::min(kWaitPollMs, deadline - now));
        done = ready();
    }
    return done;
}

} // namespace tavro
