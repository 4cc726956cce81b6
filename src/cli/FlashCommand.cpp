// flash PACKAGE: programs a package into the attached instrument, with a
// progress bar and every message of the run; --dry-run rehearses it on a
// virtual instrument shaped by the package's own configurations. Several
// instruments at once are FlashSeveral.cpp's.

#include "cli/Backend.h"
#include "cli/Commands.h"
#include "cli/FlashOutcome.h"
#include "cli/FlashPipeline.h"
#include "cli/FlashSeveral.h"
#include "cli/InstrumentChoice.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"
#include "cli/TerminalTexts.h"
#include "cli/TerminalUi.h"
#include "common/Clock.h"
#include "rehearsal/Rehearsal.h"
#include "lang/Ini.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace tavro {

namespace {

constexpr double kDefaultWaitSeconds = 60;

std::string Several(const std::vector<HidDeviceInfo>& devices)
{
    std::string list = ListWithOptions(devices);
    list.pop_back();
    return "More than one instrument is attached (USB id " + ConfiguredUsbIds() + "); choose the one to update:\n" +
           list;
}

// Why the instrument is not there, in the words the user needs; whether it
// is there but could not be opened.
struct Absence {
    std::string text;
    bool notOpened = false;
};

Absence WhyAbsent(const CliContext& context, ChosenBackend& chosen, HidBackend& backend,
                  const PackageDescription& package)
{
    const auto devices = AttachedInstruments(backend);
    if (devices.size() > 1)
        return {Several(devices)};
    if (devices.size() == 1) {
        OpenFailure failure;
        if (!backend.Open(devices.front(), &failure))
            return {DescribeOpenFailure(context, failure), true};
    }
    const std::string absent = NoInstrumentFound(context, DescribeChoice(chosen.Choice()));
    if (chosen.Choice().Made()) {
        std::string others = ListWithOptions(chosen.EnumerateAll(static_cast<uint16_t>(g_usbVendorId),
                                                                 static_cast<uint16_t>(g_usbProductId)));
        if (!others.empty()) {
            others.pop_back();
            return {absent + "\nThe attached instruments:\n" + others};
        }
    }
    return {absent + "\n" + StartHint(context, package.m_strKeyName)};
}

// A run that failed has told the user why in its messages; a script reading
// the JSON events gets it again as the last line, an error object, as after
// every other failure.
CommandFailure FailedRun(const FlashOptions& options, const std::string& what, const RunRecord& record)
{
    return CommandFailure(ExitCodeOf({&record, 1}, false), options.json ? what + OutcomeText(record) : "");
}

// The run closes with the outcome message of a real update, which tells what
// to do with the instrument (switch it off and on, start it in update mode
// again). A rehearsal touched no instrument: its own last line replaces it.
class RehearsalUi final : public ForwardingRunUi {
public:
    using ForwardingRunUi::ForwardingRunUi;
    void ShowMessage(const RunMessage& message) override
    {
        if (message.role != MessageRole::Outcome)
            ForwardingRunUi::ShowMessage(message);
    }
};

// Throws the failure of a rehearsal that did not succeed.
void Rehearse(const CliContext& context, const FlashOptions& options, const PackageDescription& package,
              TerminalUi& ui)
{
    TraceFile trace(options.trace);
    RehearsalUi rehearsalUi(ui);
    const RehearsalResult result = RehearseUpdate(package, context.language, rehearsalUi, {},
                                                  trace.Get() ? trace.Get() : options.verbose ? stderr : nullptr);
    ui.Finish();
    const bool succeeded = result.report.Succeeded();
    // A failed rehearsal stopped early: its time says nothing of the update's.
    ui.Event(std::string("\"type\":\"rehearsal\",\"result\":\"") + (succeeded ? "succeeded" : "failed") + "\"" +
                 (succeeded ? ",\"protocolMs\":" + std::to_string(result.protocolMs) : ""),
             RehearsalEnding(succeeded, result.protocolMs), true);
    if (!succeeded) {
        RunRecord record = RecordOf(result.report, result.protocolMs);
        record.result = FlashResult::Failed;  // whatever ended it, nothing was sent
        throw FailedRun(options, "The rehearsal ", record);
    }
}

// Whether the instrument is there, waiting for it as --wait asks.
bool WaitForInstrument(const CliContext& context, const FlashOptions& options, const PackageDescription& package,
                       Updater& updater, Clock& clock, TerminalUi& ui)
{
    const auto present = [&updater] { return updater.CheckPresence() == Presence::Present; };
    if (present())
        return true;
    if (options.waitSeconds < 0)
        return false;
    ui.Event("\"type\":\"waiting\",\"timeoutMs\":" + std::to_string(static_cast<uint64_t>(options.waitSeconds * 1000)),
             "Waiting for the instrument. " + StartHint(context, package.m_strKeyName));
    return WaitForInstruments(clock, options.waitSeconds, present);
}

// How the run shows itself: progress against the wall clock (a rehearsal runs
// in its own virtual time, which the wall clock would say nothing of), the
// question only where someone can answer it.
TerminalUiOptions UiOptionsOf(const CliContext& context, const FlashOptions& options,
                              const PackageDescription& package, Clock& clock)
{
    TerminalUiOptions uiOptions;
    uiOptions.clock = options.dryRun ? nullptr : &clock;
    uiOptions.partBytes = PartSizes(package);
    uiOptions.json = options.json;
    uiOptions.assumeYes = options.yes;
    const bool onConsole = context.out == &std::cout;
    uiOptions.terminal = onConsole && IsTerminal(STDOUT_FILENO);
    uiOptions.canAsk = onConsole && IsTerminal(STDIN_FILENO);
    uiOptions.quiet = options.quiet;
    return uiOptions;
}

void AnnouncePackage(TerminalUi& ui, const PackageDescription& package)
{
    ui.Event("\"type\":\"package\"" + PackageJson(package, PackageSha256(package)),
             "Package " + PrintableText(package.m_strProductModel) + " " +
                 PrintableText(package.m_strSoftwareVersion) + ", " + std::to_string(package.PartsInUse()) +
                 " part(s)" +
                 (package.m_signature.state == SignatureState::None
                      ? std::string()
                      : "; signature: " + SignatureText(package.m_signature)));
}

// One instrument: the one attached, or the one --serial, --path or --port chooses.
void FlashOne(const CliContext& context, const FlashOptions& options, const PackageDescription& package,
              Clock& clock, TerminalUi& ui)
{
    BackendStack stack(context, options.choice, clock, options.trace, options.verbose ? stderr : nullptr);

    // Several instruments and none chosen: waiting would not change that.
    if (const auto devices = AttachedInstruments(stack.Chosen()); devices.size() > 1)
        throw CommandFailure(kExitNoInstrument, Several(devices));

    Updater updater(stack.Top(), clock, context.language);
    const AttachedRun attached(&updater);
    const bool present = WaitForInstrument(context, options, package, updater, clock, ui);
    if (InterruptGuard::Requested())
        throw CommandFailure(kExitInterrupted, kStoppedWhileWaitingMessage);
    std::string serial, port;
    if (const auto devices = AttachedInstruments(stack.Chosen()); devices.size() == 1) {
        serial = devices.front().serialNumber;
        port = devices.front().port;
        ui.SetLabel(serial, port);
    }
    if (!present) {
        const Absence absence = WhyAbsent(context, stack.Chosen(), stack.Top(), package);
        // There but held by another program: its outcome, as with several at once.
        if (absence.notOpened)
            ui.Event(OutcomeJson(NotOpened(absence.text), &serial, &port), "", true);
        throw CommandFailure(kExitNoInstrument, absence.text);
    }

    const uint64_t start = clock.NowMs();
    const RunReport report = updater.RunUpdate(package, ui);
    const RunRecord record = RecordOf(report, clock.NowMs() - start);
    ui.Finish();
    ui.Event(OutcomeJson(record, &serial, &port), OutcomeLine(record), true);
    const int code = ExitCodeOf({&record, 1}, false);
    if (code == kExitInterrupted)
        throw CommandFailure(code, record.cause);
    if (code != kExitSuccess)
        throw FailedRun(options, "Update ", record);
}

void Flash(const CliContext& context, const FlashOptions& options)
{
    ApplyConfiguredUsbIds(context);
    const PackageDescription package = ReadPackageOrFail(context, options.package);

    SystemClock clock;
    const TerminalUiOptions uiOptions = UiOptionsOf(context, options, package, clock);
    // The question goes to the terminal itself, so it is seen even when the
    // output is redirected; without one, to the error stream.
    std::ofstream terminal;
    if (uiOptions.canAsk)
        terminal.open("/dev/tty");
    TerminalUi ui(context.Out(), std::cin, terminal.is_open() ? terminal : context.Err(), uiOptions);
    // Until a run is attached, a signal ends the command at once: nothing was
    // sent, and the private temporary directory goes with it.
    const InterruptGuard interrupt(nullptr, kStoppedBeforeSendingMessage);
    AnnouncePackage(ui, package);

    if (options.dryRun) {
        Rehearse(context, options, package, ui);
        return;
    }
    const RunSchedule schedule = CheckBeforeSending(context, package);
    if (FlashesSeveral(options)) {
        FlashSeveral(context, options, package, schedule);
    } else {
        ui.SetSchedule(schedule);
        FlashOne(context, options, package, clock, ui);
    }
}

} // namespace

void AddFlashCommand(CLI::App& app, CliContext& context)
{
    auto options = std::make_shared<FlashOptions>();
    CLI::App* command = app.add_subcommand(
        "flash", "Program a package into the attached instrument, or into several at once (exit code 0 only when "
                 "every part was programmed and verified)");
    AddRunOptions(*command, *options,
                  {"Print progress, messages and the outcome as JSON lines",
                   "Answer the continue question with Yes instead of asking",
                   "Print only the outcome and the error messages",
                   "More detail: every report sent and received, on the error stream"});
    CLI::Option* serial =
        command
            ->add_option("--serial", options->serials,
                         "The instrument with this serial number (see devices); more than once for several at once")
            ->type_name("S")
            ->allow_extra_args(false);
    CLI::Option* path =
        command->add_option("--path", options->choice.path, "The instrument at this path (see devices)")->type_name("P");
    CLI::Option* port = AddPortOption(*command, options->ports, "several at once");
    command->add_flag("--all", options->all, "Update every attached instrument at once")
        ->excludes(serial)
        ->excludes(path)
        ->excludes(port);
    command->add_flag("--dry-run", options->dryRun,
                      "Rehearse the update on a virtual instrument shaped by the package's configurations; "
                      "no instrument is touched");
    // A flag with a value: the seconds come only as --wait=S, so a bare
    // --wait never takes the package that follows it.
    command->add_flag("-w,--wait", options->waitText,
                      "Wait for the instrument to appear: 60 seconds, or S seconds with --wait=S");
    command->add_option("--trace", options->trace, "Write every report sent and received to FILE, timestamped, in hex")
        ->type_name("FILE");
    command->callback([&context, options] {
        Flash(context, *options);
    });
    command->parse_complete_callback([options, command] {
        options->choice.serial = options->serials.empty() ? "" : options->serials.front();
        options->choice.ports = options->ports;
        if (FlashesSeveral(*options) && !options->choice.path.empty())
            throw CLI::ValidationError("--path", "chooses one instrument; it cannot go with several --serial or --port");
        if (command->count("--wait") == 0)
            return;
        if (options->waitText == "true") {
            options->waitSeconds = kDefaultWaitSeconds;
            return;
        }
        try {
            size_t used = 0;
            options->waitSeconds = std::stod(options->waitText, &used);
            if (used != options->waitText.size() || !(options->waitSeconds >= 0) || options->waitSeconds > 86400)
                throw std::invalid_argument("range");
        } catch (const std::exception&) {
            throw CLI::ValidationError("--wait", "SECONDS must be a number from 0 to 86400, not " + options->waitText);
        }
    });
}

} // namespace tavro
