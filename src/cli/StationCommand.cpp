// station PACKAGE: a flashing station for a service bench or a production
// line. It runs until interrupted; every instrument that arrives (on the
// chosen ports, when --port is given) is updated at once, beside those
// already running, up to --max at a time. One that finished is not updated
// again until it has been unplugged. A line per port shows its state, with a
// tally on top; --log keeps a JSON line per finished update.

#include "cli/Backend.h"
#include "cli/Commands.h"
#include "cli/FlashPipeline.h"
#include "cli/FlashRun.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/RunBoard.h"
#include "cli/StationLog.h"
#include "cli/TerminalUi.h"
#include "common/Clock.h"
#include "package/FileDigest.h"
#include "rehearsal/Rehearsal.h"
#include "usb/ArrivalWatch.h"
#include "usb/CommonUsb.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#include <unistd.h>

namespace tavro {

namespace {

struct StationOptions {
    FlashOptions flash;              // package, --json, --yes, -q, -v
    std::vector<std::string> ports;  // only these; none: every port
    size_t max = InterruptGuard::kMaxRuns;
    std::string log;
};

// Where an instrument is plugged: its port, or where none is known its path.
std::string PlaceOf(const HidDeviceInfo& device) { return device.port.empty() ? device.path : device.port; }

// One port of the bench and what is plugged into it.
struct Place {
    size_t slot = 0;  // its line on the board
    enum class State { Waiting, Running, Done } state = State::Waiting;
    std::unique_ptr<Run> run;
    std::thread thread;
    std::atomic<bool> over{false};
    std::chrono::system_clock::time_point started;
    std::string serial;  // of the instrument updated last
};

struct Tally {
    size_t succeeded = 0, failed = 0, running = 0, stopped = 0;
    std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();

    std::string Counts() const
    {
        return "station  succeeded " + std::to_string(succeeded) + "  failed " + std::to_string(failed) +
               "  running " + std::to_string(running);
    }
    // The counts and the updates finished per hour since the station started.
    std::string Line() const
    {
        const double hours =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count() / 3600;
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.0f", hours > 0 ? static_cast<double>(succeeded + failed) / hours : 0.0);
        return Counts() + "  " + rate + " per hour";
    }
};

class Station {
public:
    Station(const CliContext& context, const StationOptions& options, const PackageDescription& package,
            RunBoard& board)
        : m_context(context), m_options(options), m_package(package), m_board(board), m_log(options.log),
          m_partBytes(PartSizes(package))
    {
        m_sha256 = PackageSha256(package);
        m_schedule = CheckBeforeSending(context, package);
        m_tallySlot = board.AddLine(m_tally.Line(), "");
        ShowTally();
    }

    ~Station()
    {
        for (auto& [name, place] : m_places)
            if (place->thread.joinable())
                place->thread.join();
    }

    // Until the first signal, and then until the runs are over.
    void Serve()
    {
        SystemClock clock;
        ArrivalWatch watch(clock);
        std::unique_ptr<HidBackend> usb = MakeBackend(m_context);
        for (;;) {
            Reap();
            const bool taking = InterruptGuard::Signals() == 0;
            if (!taking && m_tally.running == 0)
                break;
            const std::vector<HidDeviceInfo> attached = AttachedInstruments(*usb);
            Forget(attached);
            if (taking)
                for (const HidDeviceInfo& device : attached)
                    Take(device);
            watch.Wait(kWaitPollMs);
        }
        m_board.Finish();
    }

    // Every update of the session together, as for several at once.
    int ExitCode() const { return ExitCodeOf(m_results, m_tally.stopped > 0); }

private:
    // Every change of a count gets a tally of its own, so each count is seen,
    // the last one too.
    void ShowTally()
    {
        const std::string counts = m_tally.Counts();
        if (counts == m_shownCounts)
            return;
        m_shownCounts = counts;
        if (m_board.Options().json)
            m_board.Json("\"type\":\"tally\",\"succeeded\":" + std::to_string(m_tally.succeeded) +
                         ",\"failed\":" + std::to_string(m_tally.failed) +
                         ",\"running\":" + std::to_string(m_tally.running));
        else
            ShowLine(m_tallySlot, m_tally.Line());
    }

    // The board's own lines are for people; --json has events instead.
    void ShowLine(size_t slot, const std::string& line)
    {
        if (!m_board.Options().json)
            m_board.SetLine(slot, line);
    }

    bool Chosen(const std::string& name) const
    {
        return m_options.ports.empty() ||
               std::find(m_options.ports.begin(), m_options.ports.end(), name) != m_options.ports.end();
    }

    void Take(const HidDeviceInfo& device)
    {
        const std::string name = PlaceOf(device);
        if (!Chosen(name) || m_tally.running >= m_options.max)
            return;
        auto found = m_places.find(name);
        if (found == m_places.end()) {
            auto place = std::make_unique<Place>();
            place->slot = m_board.AddLine(PrintableText(name), device.port);
            ShowLine(place->slot, PrintableText(name) + "  waiting");
            found = m_places.emplace(name, std::move(place)).first;
        }
        Place& place = *found->second;
        if (place.state != Place::State::Waiting)
            return;
        m_board.SetSerial(place.slot, device.serialNumber);
        place.run = PrepareRun(m_context, m_options.flash, m_board, device, place.slot, PrintableText(name), m_partBytes);
        place.run->ui->SetSchedule(m_schedule);
        InterruptGuard::Attach(place.run->updater.get());
        place.state = Place::State::Running;
        place.over = false;
        place.started = std::chrono::system_clock::now();
        place.serial = device.serialNumber;
        ++m_tally.running;
        place.thread = std::thread([this, &place] {
            Perform(*place.run, m_context, m_package);
            place.over = true;
        });
        ShowTally();
    }

    // Runs that ended: their record, their line and the tally.
    void Reap()
    {
        for (auto& [name, place] : m_places) {
            if (place->state != Place::State::Running || !place->over)
                continue;
            place->thread.join();
            const Run& run = *place->run;
            InterruptGuard::Detach(run.updater.get());
            --m_tally.running;
            StationRecord record;
            record.started = place->started;
            record.ended = std::chrono::system_clock::now();
            record.port = name;
            record.serial = run.device.serialNumber;
            record.packagePath = m_package.m_strPackagePath;
            record.packageSha256 = m_sha256;
            record.model = m_package.m_strProductModel;
            record.version = m_package.m_strSoftwareVersion;
            record.run = run.record;
            m_results.push_back(run.record.result);
            std::string line = PrintableText(name) + "  ";
            if (run.record.result == FlashResult::Succeeded) {
                ++m_tally.succeeded;
                line += "succeeded - unplug";
            } else {
                (run.record.result == FlashResult::Interrupted ? m_tally.stopped : m_tally.failed)++;
                line += OutcomeText(run.record);
            }
            ShowLine(place->slot, line);
            std::string problem;
            if (!m_log.Append(record, &problem))
                m_board.Print(problem);
            if (m_board.Options().json)
                m_board.Json(OutcomeJson(run.record, &record.serial, &name));
            place->run.reset();
            place->state = Place::State::Done;
            ShowTally();
        }
    }

    // Ports whose instrument was unplugged wait for the next one. Between two
    // looks another instrument may have taken its place: one with another
    // serial number is a new one.
    void Forget(const std::vector<HidDeviceInfo>& attached)
    {
        for (auto& entry : m_places) {
            const std::string& name = entry.first;
            Place* place = entry.second.get();
            if (place->state != Place::State::Done)
                continue;
            const bool present = std::any_of(attached.begin(), attached.end(), [&](const HidDeviceInfo& device) {
                return PlaceOf(device) == name && device.serialNumber == place->serial;
            });
            if (!present) {
                place->state = Place::State::Waiting;
                ShowLine(place->slot, PrintableText(name) + "  waiting");
            }
        }
    }

    const CliContext& m_context;
    const StationOptions& m_options;
    const PackageDescription& m_package;
    RunBoard& m_board;
    StationLog m_log;
    std::vector<uint64_t> m_partBytes;
    std::string m_sha256;
    RunSchedule m_schedule;  // what a run is expected to keep, for its time left
    size_t m_tallySlot = 0;
    Tally m_tally;
    std::vector<FlashResult> m_results;  // of every finished update
    std::string m_shownCounts;
    std::map<std::string, std::unique_ptr<Place>> m_places;
};

void RunStation(const CliContext& context, const StationOptions& options)
{
    ApplyConfiguredUsbIds(context);
    const PackageDescription package = ReadPackageOrFail(context, options.flash.package);
    RunBoardOptions boardOptions;
    boardOptions.json = options.flash.json;
    boardOptions.quiet = options.flash.quiet;
    boardOptions.terminal = context.out == &std::cout && IsTerminal(STDOUT_FILENO);
    RunBoard board(context.Out(), {}, boardOptions);
    if (!options.flash.json && !options.flash.quiet)
        board.Print("Station: " + PrintableText(package.m_strProductModel) + " " +
                    PrintableText(package.m_strSoftwareVersion) +
                    "; every instrument that arrives is updated. Ctrl+C stops taking new ones, a second stops "
                    "those running.");
    int code = kExitSuccess;
    {
        const InterruptGuard interrupt(InterruptGuard::StationStops{});
        Station station(context, options, package, board);
        station.Serve();
        code = station.ExitCode();
    }
    if (code == kExitInterrupted)
        throw CommandFailure(kExitInterrupted, kInterruptedMessage);
    const std::string which = options.log.empty() ? "the lines above say which" : "the lines above and the log say which";
    if (code == kExitFailed)
        throw CommandFailure(kExitFailed, "An update failed; " + which + ".");
    if (code == kExitNoInstrument)
        throw CommandFailure(kExitNoInstrument, "An instrument could not be opened and was sent nothing; " + which + ".");
}

} // namespace

void AddStationCommand(CLI::App& app, CliContext& context)
{
    auto options = std::make_shared<StationOptions>();
    CLI::App* command = app.add_subcommand(
        "station", "Update every instrument that arrives, until interrupted (exit code 0 only when every update "
                   "succeeded)");
    AddRunOptions(*command, options->flash,
                  {"Print progress, messages and outcomes as JSON lines",
                   "Answer the continue question with Yes for every instrument",
                   "Print only the outcomes and the error messages",
                   "Every report sent and received, on the error stream"});
    command->add_option("--port", options->ports, "Only instruments on this port (see devices); more than once for several")
        ->type_name("P")
        ->allow_extra_args(false);
    command->add_option("--max", options->max, "At most N updates at once")
        ->type_name("N")
        ->check(CLI::Range(size_t{1}, InterruptGuard::kMaxRuns));
    command->add_option("--log", options->log, "Append a JSON line per finished update to FILE")->type_name("FILE");
    command->callback([&context, options] { RunStation(context, *options); });
}

} // namespace tavro
