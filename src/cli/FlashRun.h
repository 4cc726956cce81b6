#pragma once
// One run of flash among several at once, and of the station: everything it
// owns (its transport with its own trace and -v lines, its engine, its work
// directory, its line on the board), nothing of it shared with another run.

#include "cli/FlashOutcome.h"
#include "cli/FlashPipeline.h"
#include "cli/FlashSeveral.h"
#include "cli/RunBoard.h"
#include "common/Clock.h"
#include "update/Updater.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tavro {

struct FileCloser {
    void operator()(std::FILE* file) const;
};

struct Run {
    HidDeviceInfo device;
    SystemClock clock;
    std::unique_ptr<std::FILE, FileCloser> verboseFile;  // stderr, each line headed by the serial number
    std::unique_ptr<BackendStack> stack;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<BoardRunUi> ui;
    std::string workDirectory;

    RunRecord record;  // how it ended
};

// The run of `device` on line `slot` of the board: its own trace (FILE.LABEL)
// and -v lines headed by `label`, and a work directory of its own.
std::unique_ptr<Run> PrepareRun(const CliContext& context, const FlashOptions& options, RunBoard& board,
                                const HidDeviceInfo& device, size_t slot, const std::string& label,
                                const std::vector<uint64_t>& partBytes);

// Opens the instrument (nothing is sent to one that cannot be opened) and
// updates it; its record lands in `run`, and its work directory goes.
void Perform(Run& run, const CliContext& context, const PackageDescription& package);

} // namespace tavro
