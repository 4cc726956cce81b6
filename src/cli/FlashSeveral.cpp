#include "cli/FlashSeveral.h"

#include "cli/Backend.h"
#include "cli/Interrupt.h"
#include "cli/LabelledStream.h"
#include "cli/Output.h"
#include "cli/RunBoard.h"
#include "cli/TerminalTexts.h"
#include "cli/TerminalUi.h"
#include "common/Clock.h"
#include "common/NativeFile.h"
#include "common/Paths.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"
#include "usb/TracingBackend.h"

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

constexpr uint64_t kWaitPollMs = 500;

std::vector<HidDeviceInfo> Attached(HidBackend& backend)
{
    return backend.Enumerate(static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId));
}

// The instruments the options choose among those attached, and the serial
// numbers asked for that none of them has.
struct Chosen {
    std::vector<HidDeviceInfo> devices;
    std::vector<std::string> missing;

    bool Complete() const { return missing.empty() && !devices.empty(); }
};

Chosen Choose(const FlashOptions& options, const std::vector<HidDeviceInfo>& attached)
{
    Chosen chosen;
    if (options.all) {
        chosen.devices = attached;
        return chosen;
    }
    for (const std::string& serial : options.serials) {
        bool found = false;
        for (const HidDeviceInfo& device : attached) {
            if (device.serialNumber != serial)
                continue;
            found = true;
            const bool taken = std::any_of(chosen.devices.begin(), chosen.devices.end(),
                                           [&](const HidDeviceInfo& other) { return other.path == device.path; });
            if (!taken)
                chosen.devices.push_back(device);
        }
        if (!found && std::find(chosen.missing.begin(), chosen.missing.end(), serial) == chosen.missing.end())
            chosen.missing.push_back(serial);
    }
    return chosen;
}

std::string Absence(const CliContext& context, const Chosen& chosen, const std::vector<HidDeviceInfo>& attached,
                    const PackageDescription& package)
{
    if (chosen.missing.empty())
        return NoInstrumentFound(context) + "\n" + UpdateModeHint(package.m_strKeyName);
    std::string text;
    for (const std::string& serial : chosen.missing)
        text += NoInstrumentFound(context, "serial number " + PrintableText(serial)) + "\n";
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
        const auto same = std::count_if(devices.begin(), devices.end(), [&](const HidDeviceInfo& other) {
            return other.serialNumber == device.serialNumber;
        });
        labels.push_back(PrintableText(device.serialNumber.empty() || same > 1 ? device.path : device.serialNumber));
    }
    return labels;
}

// A name that can end a file name.
std::string FileSafe(const std::string& label)
{
    std::string safe = label;
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return safe;
}

enum class Result { Succeeded, Failed, Interrupted, NotOpened };

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Everything one run owns; nothing of it is shared with another run.
struct Run {
    HidDeviceInfo device;
    SystemClock clock;
    std::unique_ptr<HidBackend> usb;
    std::unique_ptr<ChosenBackend> chosen;
    std::unique_ptr<std::FILE, FileCloser> traceFile;
    std::unique_ptr<std::FILE, FileCloser> verboseFile;  // stderr, each line headed by the serial number
    std::unique_ptr<TracingBackend> tracing, verbose;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<BoardRunUi> ui;
    std::string workDirectory;

    Result result = Result::Failed;
    std::string outcome;  // "succeeded", "failed", "aborted", "interrupted", "not opened"
    std::string problem;  // why it could not be opened, or what ended it
    uint64_t ms = 0;
};

// A directory of the run's own inside the process's private one, which a
// signal removes together with it.
std::string MakeWorkDirectory(size_t index)
{
    const std::string directory = GetTempDirectory() + std::to_string(index + 1) + native::kSeparator;
    // Inside the private directory, whose access list it inherits on Windows.
#ifdef _WIN32
    std::error_code error;
    std::filesystem::create_directory(native::PathFromUtf8(directory), error);
    if (error)
        throw std::system_error(error, "cannot create " + directory);
#else
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot create " + directory);
#endif
    return directory;
}

void Perform(Run& run, const CliContext& context, const PackageDescription& package)
{
    const uint64_t start = run.clock.NowMs();
    run.ui->SetState("starting");
    try {
        // Opened once first, to tell a busy instrument apart from a failed
        // update: nothing is sent to one that cannot be opened.
        OpenFailure failure;
        if (!run.chosen->Open(run.device, &failure)) {
            std::string problem = DescribeOpenFailure(context, failure);
            while (!problem.empty() && problem.back() == '\n')
                problem.pop_back();
            run.result = Result::NotOpened;
            run.outcome = "not opened";
            run.problem = problem;
        } else {
            switch (run.updater->RunUpdate(package, *run.ui)) {
            case RunOutcome::Succeeded:
                run.result = Result::Succeeded;
                run.outcome = "succeeded";
                break;
            case RunOutcome::Failed:
                run.outcome = "failed";
                break;
            case RunOutcome::Aborted:
                run.outcome = "aborted";
                break;
            case RunOutcome::Interrupted:
                run.result = Result::Interrupted;
                run.outcome = "interrupted";
                run.problem = kInterruptedMessage;
                break;
            }
        }
    } catch (const std::exception& failure) {
        run.outcome = "aborted";
        run.problem = failure.what();
    }
    run.ms = run.clock.NowMs() - start;
    std::error_code ignored;
    std::filesystem::remove_all(run.workDirectory, ignored);
    run.ui->SetState(run.outcome);
}

std::string Seconds(uint64_t ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
    return text;
}

std::string OneLine(const std::string& text)
{
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    return PrintableText(line);
}

std::string Padded(const std::string& text, size_t width)
{
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

// What went wrong in a run that did not succeed: its failing part and message.
struct Row {
    std::string serial, outcome, time, part, message;
};

Row RowOf(const std::string& label, const Run& run)
{
    Row row{label, run.outcome, Seconds(run.ms), "", ""};
    if (run.result == Result::Succeeded)
        return row;
    const PartPlace place = run.ui->CurrentPart();
    if (place.part > 0 && run.result != Result::NotOpened)
        row.part = std::to_string(place.part) + "/" + std::to_string(place.parts) + " " + place.family;
    row.message = OneLine(run.problem.empty() ? run.ui->LastError() : run.problem);
    return row;
}

void PrintTable(RunBoard& board, const std::vector<Row>& rows)
{
    Row head{"serial", "outcome", "time", "failing part", "message"};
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
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        return text;
    };
    std::string table = line(head);
    for (const Row& row : rows)
        table += "\n" + line(row);
    board.Print(table);
}

void PrintJsonOutcomes(RunBoard& board, const std::vector<std::unique_ptr<Run>>& runs)
{
    for (size_t i = 0; i < runs.size(); ++i) {
        const Run& run = *runs[i];
        std::string fields = "\"type\":\"outcome\",\"serial\":" + JsonString(board.Label(i)) + ",\"result\":\"" +
                             run.outcome + "\",\"ms\":" + std::to_string(run.ms);
        if (run.result != Result::Succeeded) {
            const PartPlace place = run.ui->CurrentPart();
            if (place.part > 0 && run.result != Result::NotOpened)
                fields += ",\"part\":" + std::to_string(place.part) + ",\"parts\":" + std::to_string(place.parts) +
                          ",\"family\":" + JsonString(place.family);
            fields += ",\"message\":" + JsonString(run.problem.empty() ? run.ui->LastError() : run.problem);
        }
        board.Json(fields);
    }
}

} // namespace

void FlashSeveral(const CliContext& context, const FlashOptions& options, const PackageDescription& package)
{
    SystemClock clock;
    std::unique_ptr<HidBackend> usb = MakeBackend(context);
    std::vector<HidDeviceInfo> attached;
    Chosen chosen;
    {
        // Nothing is running yet: a signal ends the wait at once.
        const InterruptGuard interrupt(nullptr, kStoppedWhileWaitingMessage);
        attached = Attached(*usb);
        chosen = Choose(options, attached);
        if (!chosen.Complete() && options.waitSeconds >= 0) {
            const uint64_t deadline = clock.NowMs() + static_cast<uint64_t>(options.waitSeconds * 1000);
            while (!chosen.Complete() && clock.NowMs() < deadline) {
                clock.SleepMs(kWaitPollMs);
                attached = Attached(*usb);
                chosen = Choose(options, attached);
            }
        }
    }
    if (!chosen.Complete())
        throw CommandFailure(kExitNoInstrument, Absence(context, chosen, attached, package));
    if (chosen.devices.size() > InterruptGuard::kMaxRuns)
        throw CommandFailure(kExitUsage, "flash updates at most " + std::to_string(InterruptGuard::kMaxRuns) +
                                             " instruments at once; choose them with --serial");

    const std::vector<std::string> labels = Labels(chosen.devices);
    RunBoardOptions boardOptions;
    boardOptions.json = options.json;
    boardOptions.quiet = options.quiet;
    boardOptions.terminal = context.out == &std::cout && IsTerminal(STDOUT_FILENO);
    RunBoard board(context.Out(), labels, boardOptions);

    std::vector<uint64_t> partBytes;
    for (size_t k = 0; k < package.PartsInUse(); ++k)
        partBytes.push_back(package.m_dataLength[k]);
    const std::string outcomeFailed = GetLangText(context.language, "IDS_UPDATE_FAILED");

    std::vector<std::unique_ptr<Run>> runs;
    std::vector<Updater*> updaters;
    for (size_t i = 0; i < chosen.devices.size(); ++i) {
        auto run = std::make_unique<Run>();
        run->device = chosen.devices[i];
        run->usb = MakeBackend(context);
        run->chosen = std::make_unique<ChosenBackend>(*run->usb, InstrumentChoice{"", run->device.path});
        HidBackend* backend = run->chosen.get();
        if (!options.trace.empty()) {
            // One trace per instrument: FILE.SERIAL.
            const std::string path = options.trace + "." + FileSafe(labels[i]);
            run->traceFile.reset(std::fopen(path.c_str(), "w"));
            if (!run->traceFile)
                throw CommandFailure(kExitUsage, "Cannot write the trace file " + path);
            run->tracing = std::make_unique<TracingBackend>(*backend, run->clock, run->traceFile.get());
            backend = run->tracing.get();
        }
        if (options.verbose) {
            run->verboseFile.reset(OpenLabelledStream(labels[i]));
            run->verbose = std::make_unique<TracingBackend>(*backend, run->clock,
                                                            run->verboseFile ? run->verboseFile.get() : stderr);
            backend = run->verbose.get();
        }
        run->updater = std::make_unique<Updater>(*backend, run->clock, context.language);
        run->workDirectory = MakeWorkDirectory(i);
        run->updater->SetWorkDirectory(run->workDirectory);
        run->ui = std::make_unique<BoardRunUi>(board, i, partBytes, run->clock, options.yes, outcomeFailed);
        updaters.push_back(run->updater.get());
        runs.push_back(std::move(run));
    }

    {
        const InterruptGuard interrupt(updaters);
        std::vector<std::thread> threads;
        for (auto& run : runs)
            threads.emplace_back([&context, &package, &run] { Perform(*run, context, package); });
        for (std::thread& thread : threads)
            thread.join();
    }
    board.Finish();

    size_t succeeded = 0, failed = 0, notOpened = 0, interrupted = 0;
    std::vector<Row> rows;
    for (size_t i = 0; i < runs.size(); ++i) {
        const Result result = runs[i]->result;
        succeeded += result == Result::Succeeded;
        failed += result == Result::Failed;
        notOpened += result == Result::NotOpened;
        interrupted += result == Result::Interrupted;
        rows.push_back(RowOf(labels[i], *runs[i]));
    }
    if (options.json)
        PrintJsonOutcomes(board, runs);
    else
        PrintTable(board, rows);

    const std::string count = std::to_string(succeeded) + " of " + std::to_string(runs.size());
    if (interrupted > 0 || InterruptGuard::Requested())
        throw CommandFailure(kExitInterrupted, kInterruptedMessage);
    if (failed > 0)
        throw CommandFailure(kExitFailed, "Updated " + count + " instruments; run flash again for the others.");
    if (notOpened > 0)
        throw CommandFailure(kExitNoInstrument,
                             "Updated " + count + " instruments; the others could not be opened and were not sent "
                             "anything.");
}

} // namespace tavro
