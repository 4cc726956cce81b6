// The rehearsal against a run on the virtual instrument with the same timing,
// both in virtual time: the time it tells is the run's, and so is the schedule
// the command line holds a real run against for its time left.

#include "common/InstrumentTiming.h"
#include "common/RunSchedule.h"
#include "lang/Ini.h"
#include "package/PackageWriter.h"
#include "rehearsal/Rehearsal.h"
#include "sim/InProcessBackend.h"
#include "sim/Timing.h"
#include "support/DemoPart.h"
#include "support/Files.h"
#include "support/RecordingUi.h"
#include "support/ScratchDir.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavro {
namespace {

using test::Part;

// The run itself, on the instrument tavro-sim serves with that timing.
struct RealRun {
    RunOutcome outcome;
    // Virtual time from the call of RunUpdate to its return.
    uint64_t ms;
    // Virtual time that passes before the first part starts; the schedule leaves it out.
    uint64_t firstPartMs;
    std::vector<test::PostedProgress> progress;
};

// Passes the run's messages and progress on to a RecordingUi that shares the run's clock, and adds
// the one thing needed besides: when the first part started.
class RecordingParts final : public RunUi {
public:
    explicit RecordingParts(Clock& clock) : m_clock(clock), m_ui(&clock) {}
    void ShowMessage(const RunMessage& message) override { m_ui.ShowMessage(message); }
    // A yes to every question, so no question can end the run.
    bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return true; }
    void PostProgress(uint32_t m, uint32_t w, int64_t l) override { m_ui.PostProgress(m, w, l); }
    // Only part 0 is noted, since the schedule counts its time from there.
    void PartStarting(size_t index, size_t, const std::string&, uint64_t) override
    {
        if (index == 0)
            firstPartMs = m_clock.NowMs();
    }
    const std::vector<test::PostedProgress>& Progress() const { return m_ui.progress; }
    uint64_t firstPartMs = 0;

private:
    Clock& m_clock;
    test::RecordingUi m_ui;
};

// Runs the package once on an instrument of its own, with a fresh clock, so nothing carries over
// from one timing to the next.
RealRun RunOn(const PackageDescription& package, const CIni& language, const InstrumentTiming& timing)
{
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    // The instrument takes the vendor and product ids the application itself uses, so that the
    // updater finds it.
    sim::InstrumentOptions link{static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "SIM0001",
                                0, false};
    sim::StandardInstrumentOptions families;
    // The timing fills both option sets, so it must be applied before the instrument and its
    // families are built from them.
    sim::ApplyTiming(timing, link, families);
    sim::AddStandardFamilies(backend.AddInstrument(link), families);
    Updater updater(backend, clock, language);
    RecordingParts ui(clock);
    // Read after the instrument is set up, so that only the update is measured.
    const uint64_t start = clock.NowMs();
    const RunOutcome outcome = updater.RunUpdate(package, ui).outcome;
    return {outcome, clock.NowMs() - start, ui.firstPartMs - start, ui.Progress()};
}

TEST(Rehearsal, TellsTheTimeOfARunOnTheSameTiming)
{
    test::ScratchDir scratch{"tavro-rehearsal"};
    PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "KIT", "TEMPO"}, {}};
    // One part for each family, of different lengths, so that the erase and write times of all
    // three enter the total.
    contents.parts = {Part("A1", "A1.ini", test::Pattern(10000, 1)), Part("A2", "A2.ini", test::Pattern(150000, 2)),
                      Part("C1", "C1.ini", test::Pattern(70000, 3))};
    const auto path = scratch.Path("update.DAT");
    std::string error;
    ASSERT_TRUE(WritePackage(path, contents, &error)) << error;
    PackageDescription package;
    // A value in the result is the error; none means that the package was read.
    ASSERT_FALSE(ReadPackage(path.string(), package).has_value());
    CIni language;
    language.SetFilePath(std::filesystem::path(TAVRO_SOURCE_DIR) / "Language" / "Eng.ini");

    // The delays all differ, so mixing up two of them would change the total.
    InstrumentTiming slow;
    slow.linkLatencyMs = 3;
    slow.a1WriteMs = 45;
    slow.a2EraseMs = 1200;
    slow.a2PackWriteMs = 5;
    slow.c1EraseMs = 90;
    slow.c1ChunkWriteMs = 33;
    const InstrumentTiming timings[] = {InstrumentTiming{}, slow};
    for (const InstrumentTiming& timing : timings) {
        SCOPED_TRACE("link latency " + std::to_string(timing.linkLatencyMs) + " ms");
        test::RecordingUi quiet;
        quiet.answers = {true, true, true};
        const RehearsalResult rehearsal = RehearseUpdate(package, language, quiet, timing);
        // Asserted, since the times of a run that failed would say nothing.
        ASSERT_EQ(rehearsal.report.outcome, RunOutcome::Succeeded);
        const RealRun run = RunOn(package, language, timing);
        ASSERT_EQ(run.outcome, RunOutcome::Succeeded);
        // Both runs are in virtual time, so the times must be equal to the millisecond, with no
        // tolerance.
        EXPECT_EQ(rehearsal.protocolMs, run.ms);

        // The schedule: every progress message of the run, at the run's time.
        const RunSchedule& schedule = rehearsal.schedule;
        // Asserted because the parts are indexed below.
        ASSERT_EQ(schedule.parts.size(), 3u);
        EXPECT_EQ(schedule.parts[1].family, "A2");
        // Counted from the start of the first part: if that came at 40 ms and the run ended at
        // 1000 ms, the total would be 960.
        EXPECT_EQ(schedule.totalMs, run.ms - run.firstPartMs);
        size_t marks = 0;
        for (const PartSchedule& part : schedule.parts)
            marks += part.marks.size();
        // One mark for each progress message, so none is lost or made up when they are shared out
        // among the parts.
        ASSERT_EQ(marks, run.progress.size());
        EXPECT_EQ(schedule.parts[2].marks.back().atMs, run.progress.back().timeMs - run.firstPartMs);
        // A fraction of 1.0 in the third part must give the time of the last mark itself.
        EXPECT_EQ(schedule.ExpectedAt(2, 1.0), static_cast<double>(run.progress.back().timeMs - run.firstPartMs));
    }
    // The timing is the rehearsal's to take: a slower one takes longer.
    EXPECT_LT(ExpectedSchedule(package, language).totalMs, ExpectedSchedule(package, language, slow).totalMs);
}

} // namespace
} // namespace tavro
