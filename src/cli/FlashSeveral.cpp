/*
 * Updates several instruments at once, one thread for each, and reports them together.
 * FlashSeveral settles which instruments take part, labels them, prepares a Run for each, performs
 * them all and then prints a table or JSON outcomes. Devices, labels, ports, board lines and runs
 * share one index, so their order must not change once the devices are chosen. Each thread writes
 * its result into its own Run, and the results are read only after every thread has been joined. A
 * result other than full success leaves as a CommandFailure carrying the exit code.
 */
#include "cli/FlashSeveral.h"

#include "cli/Backend.h"
#include "cli/FlashOutcome.h"
#include "cli/FlashPipeline.h"
#include "cli/FlashRun.h"
#include "cli/Interrupt.h"
#include "cli/LabelledStream.h"
#include "cli/Output.h"
#include "cli/RunBoard.h"
#include "cli/TerminalTexts.h"
#include "cli/TerminalUi.h"
#include "common/Clock.h"
#include "common/NativeFile.h"
#include "common/Paths.h"
#include "rehearsal/Rehearsal.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

namespace {

// The instruments the options choose among those attached, and the serial
// numbers and ports asked for that none of them has ("port 1-2.3").
struct Chosen {
    std::vector<HidDeviceInfo> devices;
    std::vector<std::string> missing;

    // An empty choice is incomplete even with nothing missing, as when all are wanted and none is
    // attached.
    bool Complete() const { return missing.empty() && !devices.empty(); }
};

Chosen Choose(const FlashOptions& options, const std::vector<HidDeviceInfo>& attached)
{
    Chosen chosen;
    // Serial numbers and ports are not looked at here, and nothing is ever reported missing.
    if (options.all) {
        chosen.devices = attached;
        return chosen;
    }
    // The member pointer lets one search serve both serial numbers and ports.
    const auto take = [&](const std::string& wanted, std::string HidDeviceInfo::*field, const std::string& what) {
        bool found = false;
        // The search goes on after a match, so instruments sharing a serial number are all taken.
        for (const HidDeviceInfo& device : attached) {
            if (device.*field != wanted)
                continue;
            found = true;
            // The path tells instruments apart. One named by both its serial number and its port
            // is taken once; otherwise two runs would compete for the same device.
            const bool taken = std::any_of(chosen.devices.begin(), chosen.devices.end(),
                                           [&](const HidDeviceInfo& other) { return other.path == device.path; });
            if (!taken)
                chosen.devices.push_back(device);
        }
        const std::string missing = what + PrintableText(wanted);
        // A value asked for twice in vain is reported once.
        if (!found && std::find(chosen.missing.begin(), chosen.missing.end(), missing) == chosen.missing.end())
            chosen.missing.push_back(missing);
    };
    // Serial numbers come first, so the runs follow the order of the options rather than the order
    // of attachment.
    for (const std::string& serial : options.serials)
        take(serial, &HidDeviceInfo::serialNumber, "serial number ");
    for (const std::string& port : options.ports)
        take(port, &HidDeviceInfo::port, "port ");
    return chosen;
}

std::string Absence(const CliContext& context, const Chosen& chosen, const std::vector<HidDeviceInfo>& attached,
                    const PackageDescription& package)
{
    // Called only for an incomplete choice, so nothing missing means that no instrument was chosen
    // at all.
    if (chosen.missing.empty())
        return NoInstrumentFound(context) + "\n" + StartHint(context, package.m_strKeyName);
    std::string text;
    for (const std::string& missing : chosen.missing)
        text += NoInstrumentFound(context, missing) + "\n";
    if (!attached.empty())
        text += "The attached instruments:\n" + ListWithOptions(attached);
    text += "Nothing was sent to any instrument.";
    return text;
}

// The name of each run: the serial number, or the path when the instrument
// has none or shares it with another chosen one.
std::vector<std::string> Labels(const std::vector<HidDeviceInfo>& devices)
{
    std::vector<std::string> labels;
    for (const HidDeviceInfo& device : devices) {
        // The count includes the device itself, so 1 means unique. If two devices report "A7",
        // both are labelled by their paths.
        const auto same = std::count_if(devices.begin(), devices.end(), [&](const HidDeviceInfo& other) {
            return other.serialNumber == device.serialNumber;
        });
        labels.push_back(PrintableText(device.serialNumber.empty() || same > 1 ? device.path : device.serialNumber));
    }
    return labels;
}

std::string Seconds(uint64_t ms)
{
    char text[32];
    // One decimal is kept: 12345 ms gives "12.3 s".
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
    return text;
}

std::string Padded(const std::string& text, size_t width)
{
    // The comparison guards the unsigned subtraction, which would wrap for text longer than the
    // width. Such text is returned uncut.
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// What went wrong in a run that did not succeed: its failing part and message.
struct Row {
    std::string serial, outcome, time, part, message;
};

Row RowOf(const std::string& label, const RunRecord& record)
{
    Row row{label, ResultName(record.result), Seconds(record.ms), "", ""};
    if (record.result != FlashResult::Succeeded) {
        row.part = PartText(record);
        row.message = CauseLine(record);
    }
    return row;
}

void PrintTable(RunBoard& board, const std::vector<Row>& rows)
{
    Row head{"serial", "outcome", "time", "failing part", "message"};
    // Starting from the headings keeps a column at least as wide as its title. The message comes
    // last and needs no width.
    size_t widths[4] = {head.serial.size(), head.outcome.size(), head.time.size(), head.part.size()};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.serial.size());
        widths[1] = std::max(widths[1], row.outcome.size());
        widths[2] = std::max(widths[2], row.time.size());
        widths[3] = std::max(widths[3], row.part.size());
    }
    auto line = [&](const Row& row) {
        std::string text = Padded(row.serial, widths[0]) + "  " + Padded(row.outcome, widths[1]) + "  " +
                           Padded(row.time, widths[2]) + "  " + Padded(row.part, widths[3]) + "  " + row.message;
        // A successful run has no part or message, so its padding is cut and the line ends after
        // the time.
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    std::string table = line(head);
    for (const Row& row : rows)
        table += "\n" + line(row);
    // The table goes out in one call, with newlines between rows and none at the end.
    board.Print(table);
}

void PrintJsonOutcomes(RunBoard& board, const std::vector<std::unique_ptr<Run>>& runs)
{
    for (size_t i = 0; i < runs.size(); ++i) {
        // Named copies, because OutcomeJson takes pointers and these must last through the call.
        const std::string serial = board.Label(i), port = board.Port(i);
        board.Json(OutcomeJson(runs[i]->record, &serial, &port));
    }
}

// The instruments to update, waiting for them as --wait asks; the failure
// that says which are missing when they do not come.
std::vector<HidDeviceInfo> WaitForChosen(const CliContext& context, const FlashOptions& options,
                                         const PackageDescription& package)
{
    SystemClock clock;
    std::unique_ptr<HidBackend> usb = MakeBackend(context);
    std::vector<HidDeviceInfo> attached;
    Chosen chosen;
    // Each call replaces both variables, so after the wait they hold the latest look, and the
    // failure text describes the same instruments the choice was made from.
    const auto complete = [&] {
        attached = AttachedInstruments(*usb);
        chosen = Choose(options, attached);
        return chosen.Complete();
    };
    // Nothing is running yet: a signal ends the wait at once.
    InterruptGuard::SetNothingToStop(kStoppedWhileWaitingMessage);
    // The first look happens whatever the options say. A negative waitSeconds means no waiting,
    // and WaitForInstruments relies on this look having been made.
    if (!complete() && options.waitSeconds >= 0)
        WaitForInstruments(clock, options.waitSeconds, complete);
    // The wait is over, so a signal from here on gets the message for a stop before sending.
    InterruptGuard::SetNothingToStop(kStoppedBeforeSendingMessage);
    if (!chosen.Complete())
        throw CommandFailure(kExitNoInstrument, Absence(context, chosen, attached, package));
    // Checked before any run is prepared, so too many instruments are refused as a whole rather
    // than partly updated.
    if (chosen.devices.size() > InterruptGuard::kMaxRuns)
        throw CommandFailure(kExitUsage, "flash updates at most " + std::to_string(InterruptGuard::kMaxRuns) +
                                             " instruments at once; choose them with --serial or --port");
    return chosen.devices;
}

// Runs them all at once; one signal stops every one.
void PerformAll(const CliContext& context, const PackageDescription& package,
                std::vector<std::unique_ptr<Run>>& runs)
{
    // Every engine is attached before the first thread starts, and stays so until all threads are
    // joined, as this vector is destroyed only on return.
    std::vector<std::unique_ptr<AttachedRun>> attached;
    for (auto& run : runs)
        attached.push_back(std::make_unique<AttachedRun>(run->updater.get()));
    std::vector<std::thread> threads;
    // The reference names an element of the caller's vector, which must not grow or shrink while
    // the threads run. Perform turns standard exceptions into an Aborted record, so one such
    // failure does not end the other runs.
    for (auto& run : runs)
        threads.emplace_back([&context, &package, &run] { Perform(*run, context, package); });
    // Joining also makes each thread's record visible to this one, so the report can read them
    // without a lock.
    for (std::thread& thread : threads)
        thread.join();
}

// The closing table or JSON outcomes, then the failure of the worst outcome.
void ReportOutcomes(RunBoard& board, const FlashOptions& options, const std::vector<std::string>& labels,
                    const std::vector<std::unique_ptr<Run>>& runs)
{
    std::vector<FlashResult> results;
    std::vector<Row> rows;
    for (size_t i = 0; i < runs.size(); ++i) {
        results.push_back(runs[i]->record.result);
        rows.push_back(RowOf(labels[i], runs[i]->record));
    }
    // Printed before any failure is thrown, so the user sees each instrument's result even when
    // the command fails.
    if (options.json)
        PrintJsonOutcomes(board, runs);
    else
        PrintTable(board, rows);

    const size_t succeeded = static_cast<size_t>(std::count(results.begin(), results.end(), FlashResult::Succeeded));
    const std::string count = std::to_string(succeeded) + " of " + std::to_string(runs.size());
    // A signal outranks the results, even if every run succeeded. Without one, two successes and
    // one failure among three runs give "Updated 2 of 3 instruments".
    switch (ExitCodeOf(results, InterruptGuard::Requested())) {
    case kExitInterrupted: throw CommandFailure(kExitInterrupted, kInterruptedMessage);
    case kExitFailed:
        throw CommandFailure(kExitFailed, "Updated " + count + " instruments; run flash again for the others.");
    case kExitNoInstrument:
        throw CommandFailure(kExitNoInstrument,
                             "Updated " + count + " instruments; the others could not be opened and were not sent "
                             "anything.");
    // Only success is left, and the function returns normally.
    default: break;
    }
}

} // namespace

void FlashSeveral(const CliContext& context, const FlashOptions& options, const PackageDescription& package,
                  const RunSchedule& schedule)
{
    const std::vector<HidDeviceInfo> devices = WaitForChosen(context, options, package);
    const std::vector<std::string> labels = Labels(devices);
    RunBoardOptions boardOptions;
    boardOptions.json = options.json;
    boardOptions.quiet = options.quiet;
    // Both tests are needed: output may go to another stream while standard output is still a
    // terminal.
    boardOptions.terminal = context.out == &std::cout && IsTerminal(STDOUT_FILENO);
    for (const HidDeviceInfo& device : devices)
        boardOptions.ports.push_back(device.port);
    RunBoard board(context.Out(), labels, boardOptions);

    const std::vector<uint64_t> partBytes = PartSizes(package);
    // Declared after the board, so the runs, whose ui objects were given a reference to it, are
    // destroyed first.
    std::vector<std::unique_ptr<Run>> runs;
    for (size_t i = 0; i < devices.size(); ++i)
        runs.push_back(PrepareRun(context, options, board, devices[i], i, labels[i], partBytes));
    // Set while no thread is running yet, so each run has its schedule from the start.
    for (auto& run : runs)
        run->ui->SetSchedule(schedule);
    PerformAll(context, package, runs);
    // All threads have ended by now; the board is finished before the closing report is written
    // through it.
    board.Finish();
    ReportOutcomes(board, options, labels, runs);
}

} // namespace tavro
