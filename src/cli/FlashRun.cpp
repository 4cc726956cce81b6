#include "cli/FlashRun.h"

#include "cli/Backend.h"
#include "cli/LabelledStream.h"
#include "common/NativeFile.h"
#include "common/Paths.h"
#include "update/StopGate.h"
#include "usb/CommonUsb.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace tavro {

namespace {

// A name that can end a file name.
std::string FileSafe(const std::string& label)
{
    std::string safe = label;
    for (char& c : safe)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            c = '_';
    return safe;
}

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

} // namespace

void FileCloser::operator()(std::FILE* file) const
{
    if (file)
        std::fclose(file);
}

void Perform(Run& run, const CliContext& context, const PackageDescription& package)
{
    const uint64_t start = run.clock.NowMs();
    run.ui->SetState("starting");
    try {
        // Opened once first, to tell a busy instrument apart from a failed
        // update: nothing is sent to one that cannot be opened.
        OpenFailure failure;
        if (!run.stack->Chosen().Open(run.device, &failure))
            run.record = NotOpened(DescribeOpenFailure(context, failure));
        else
            run.record = RecordOf(run.updater->RunUpdate(package, *run.ui), 0);
    } catch (const std::exception& failure) {
        run.record = {FlashResult::Aborted, {}, failure.what(), 0};
    }
    run.record.ms = run.clock.NowMs() - start;
    std::error_code ignored;
    std::filesystem::remove_all(run.workDirectory, ignored);
    run.ui->SetState(ResultName(run.record.result));
}

// Everything the run of the `i`th instrument owns: its transport (with its
// own trace, FILE.SERIAL, and its -v lines headed by its label), its engine,
// its work directory and its line on the board.
std::unique_ptr<Run> PrepareRun(const CliContext& context, const FlashOptions& options, RunBoard& board,
                                const HidDeviceInfo& device, size_t i, const std::string& label,
                                const std::vector<uint64_t>& partBytes)
{
    auto run = std::make_unique<Run>();
    run->device = device;
    if (options.verbose)
        run->verboseFile.reset(OpenLabelledStream(label));
    std::FILE* verbose = options.verbose ? (run->verboseFile ? run->verboseFile.get() : stderr) : nullptr;
    run->stack = std::make_unique<BackendStack>(context, InstrumentChoice{"", device.path}, run->clock,
                                                options.trace.empty() ? "" : options.trace + "." + FileSafe(label),
                                                verbose);
    run->updater = std::make_unique<Updater>(run->stack->Top(), run->clock, context.language);
    run->workDirectory = MakeWorkDirectory(i);
    run->updater->SetWorkDirectory(run->workDirectory);
    run->ui = std::make_unique<BoardRunUi>(board, i, partBytes, run->clock, options.yes);
    return run;
}

} // namespace tavro
