#include "rehearsal/Rehearsal.h"

#include "common/Clock.h"
#include "common/Paths.h"
#include "lang/Ini.h"
#include "package/Extract.h"
#include "programmers/A1Config.h"
#include "programmers/A2Config.h"
#include "programmers/C1Config.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "sim/Timing.h"
#include "update/Guidance.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"
#include "usb/TracingBackend.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace tavro {

namespace {

constexpr const char* kRehearsalConfigName = "REHEARSAL.INI";

// The chip's geometry as each configuration describes it; a configuration that
// cannot be read leaves the defaults, and the rehearsal shows its messages.
void ShapeA2(sim::StandardInstrumentOptions& options, const std::string& configPath)
{
    ConfigDiagnostics ignored;
    const A2Config config = ReadA2ConfigFile(configPath, ignored).value_or(A2Config{});
    options.a2ChipTypes = {static_cast<uint8_t>(config.m_chipType)};
    const auto& sectors = config.m_sectorAddrs;
    if (sectors.size() >= 2 && std::is_sorted(sectors.begin(), sectors.end())) {
        options.a2.sectorAddrs = sectors;
        const uint64_t end = uint64_t{sectors.back()} * 2 - sectors[sectors.size() - 2];
        options.a2.endAddress = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
    }
    options.a2.eraseSequence.clear();
    for (size_t c = 0; c < config.m_eraseCycles && c < config.m_eraseAddrs.size() && c < config.m_eraseData.size(); ++c)
        options.a2.eraseSequence.push_back({config.m_eraseAddrs[c], static_cast<uint16_t>(config.m_eraseData[c])});
}

void ShapeC1(sim::StandardInstrumentOptions& options, const std::string& configPath, uint32_t dataLength)
{
    ConfigDiagnostics ignored;
    const C1Config config = ReadC1ConfigFile(configPath, ignored).value_or(C1Config{});
    const uint32_t sector = config.m_sectorSize;
    if (sector >= 1 && sector <= 0x10000) {
        options.c1.sectorSize = sector;
        // Room for the data and every reserved sector in front of it, up to
        // the largest capacity the run takes (it compares it as a signed value).
        const uint64_t needed = (uint64_t{dataLength} / sector + 1 + config.m_reservedSectors.size()) * sector;
        const uint64_t largest = uint64_t{0x7FFFFFFF} / sector * sector;
        options.c1.capacity =
            static_cast<uint32_t>(std::min<uint64_t>(std::max<uint64_t>(needed, options.c1.capacity), largest));
    }
}

// The messages of a refused configuration are the run's to show.
void ShapeA1(sim::StandardInstrumentOptions& options, const std::string& configPath)
{
    std::ifstream in(configPath, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ConfigDiagnostics diagnostics;
    const A1Config config = ReadA1Config(text, diagnostics);
    if (!diagnostics.empty())
        return;
    options.a1ChipTypes = {static_cast<uint8_t>(config.m_chipType)};
    if (config.m_chipSize > 0 && config.m_chipSize <= 0x40000000u)
        options.a1.chipSize = config.m_chipSize;
}

// Passes everything on and notes, on the rehearsal's clock, when each part
// starts and reaches each share of its progress.
class ScheduleRecorder final : public ForwardingRunUi {
public:
    ScheduleRecorder(RunUi& inner, Clock& clock) : ForwardingRunUi(inner), m_clock(clock) {}

    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override
    {
        if (!m_schedule.parts.empty() && m_scale.Apply(message, wParam, lParam))
            m_schedule.parts.back().marks.push_back({m_scale.Share(), SinceFirstPart()});
        ForwardingRunUi::PostProgress(message, wParam, lParam);
    }
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes) override
    {
        if (m_schedule.parts.empty())
            m_firstPartMs = m_clock.NowMs();
        m_schedule.parts.push_back({family, SinceFirstPart(), {}});
        m_scale = {};
        ForwardingRunUi::PartStarting(index, count, family, dataBytes);
    }

    RunSchedule Finish()
    {
        m_schedule.totalMs = m_schedule.parts.empty() ? 0 : SinceFirstPart();
        return std::move(m_schedule);
    }

private:
    uint64_t SinceFirstPart() { return m_clock.NowMs() - m_firstPartMs; }

    Clock& m_clock;
    RunSchedule m_schedule;
    ProgressScale m_scale;
    uint64_t m_firstPartMs = 0;
};

// Nobody watches: messages go nowhere, questions are answered Yes so the
// rehearsal goes as far as a run whose user says Yes.
class UnwatchedUi final : public RunUi {
public:
    void ShowMessage(const RunMessage&) override {}
    bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return true; }
    void PostProgress(uint32_t, uint32_t, int64_t) override {}
};

} // namespace

RehearsalResult RehearseUpdate(const PackageDescription& package, const CIni& language, RunUi& ui,
                               const RehearsalTiming& timing, std::FILE* trace)
{
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    sim::StandardInstrumentOptions options;
    sim::InstrumentOptions link{static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId),
                                "rehearsal", 0, false};
    sim::ApplyTiming(timing, link, options);
    options.a2.initialFill = 0x00;
    // The virtual flashes keep most of what they are given on disk, in the
    // private directory, so a rehearsal of any image costs bounded memory.
    const std::string directory = GetTempDirectory();
    options.a1.pageFile = directory + "REHEARSAL-A1.FLASH";
    options.a2.pageFile = directory + "REHEARSAL-A2.FLASH";
    options.c1.pageFile = directory + "REHEARSAL-C1.FLASH";

    const std::string configPath = directory + kRehearsalConfigName;
    for (size_t k = 0; k < package.PartsInUse(); ++k) {
        if (!ExtractConfigFile(package.m_strPackagePath, configPath, package.m_cfgOffset[k], package.m_cfgLength[k],
                               RegionCheck{package.m_cfgChecksum[k], nullptr, nullptr, &package.m_cfgHash[k]}))
            continue;
        switch (FamilyOfTag(package.m_strChipTag[k])) {
        case ChipFamily::A1: ShapeA1(options, configPath); break;
        case ChipFamily::A2: ShapeA2(options, configPath); break;
        case ChipFamily::C1: ShapeC1(options, configPath, package.m_dataLength[k]); break;
        }
    }
    std::error_code ignored;
    std::filesystem::remove(configPath, ignored);

    // Each family answers the chip type its own configuration sends; should
    // two configurations name the same one, the family added last takes it.
    // Nothing reads the instrument's request log here: it would grow with the whole image.
    sim::Instrument& instrument = backend.AddInstrument(link);
    sim::AddStandardFamilies(instrument, options);

    std::unique_ptr<TracingBackend> tracing;
    if (trace)
        tracing = std::make_unique<TracingBackend>(backend, clock, trace);
    Updater updater(tracing ? static_cast<HidBackend&>(*tracing) : backend, clock, language);
    ScheduleRecorder recorder(ui, clock);
    const uint64_t start = clock.NowMs();
    RehearsalResult result;
    result.report = updater.RunUpdate(package, recorder);
    result.protocolMs = clock.NowMs() - start;
    result.schedule = recorder.Finish();
    return result;
}

RehearsalResult RehearseUnwatched(const PackageDescription& package, const CIni& language,
                                  const RehearsalTiming& timing)
{
    UnwatchedUi ui;
    return RehearseUpdate(package, language, ui, timing);
}

std::string UnwritableText(const CIni& language, const RunReport& report)
{
    std::string text = GetLangText(language, "IDS_ERR_PACKAGE_UNWRITABLE");
    if (text.empty())
        text = "The update package cannot be written";
    if (report.place.part > 0)
        text += " (part " + std::to_string(report.place.part) + "/" + std::to_string(report.place.parts) + ", " +
                FamilyDisplayName(language, report.place.family) + ")";
    // The programmers' texts end in blanks, some run over lines: one line here.
    std::string cause = report.cause;
    std::replace(cause.begin(), cause.end(), '\n', ' ');
    while (!cause.empty() && cause.back() == ' ')
        cause.pop_back();
    return cause.empty() ? text : text + ": " + cause;
}

RunSchedule ExpectedSchedule(const PackageDescription& package, const CIni& language, const RehearsalTiming& timing)
{
    RehearsalResult result = RehearseUnwatched(package, language, timing);
    if (!result.report.Succeeded())
        return {};
    return std::move(result.schedule);
}

} // namespace tavro
