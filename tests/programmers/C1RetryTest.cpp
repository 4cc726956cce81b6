// C1 updates against the in-process virtual instrument, in virtual time: the
// erase, write and checksum budgets and their waits, the progress positions,
// and that every failure ends the part without a status, never in a success.

#include "programmers/C1TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavro::test {
namespace {

// Checks in virtual time that no chunk header goes out while the sector is still being erased.
TEST_F(C1UpdateTest, WritingWaitsUntilTheSectorReadsErased)
{
    sim::C1FirmwareOptions options;
    options.eraseDurationMs = 700;
    Rig rig(options);
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(100)), Outcome::Succeeded);
    const uint64_t erasedAt = rig.Requests("c1.erase").front().timeMs;
    EXPECT_GE(rig.Requests("c1.chunk_header").front().timeMs, erasedAt + 700);
    // 700 ms at one poll every 20 ms gives 35 gaps, hence 36 polls; the last one finds the sector
    // erased.
    EXPECT_EQ(rig.Requests("c1.erase_check").size(), 700 / 20 + 1u);
    for (uint64_t gap : rig.Gaps("c1.erase_check"))
        EXPECT_EQ(gap, 20u);
}

// `polls` is the total number of erase checks expected before the run gives up.
struct NeverErasedCase {
    uint32_t limitMs;
    uint32_t silentPolls;  // the first polls, whose replies never come
    size_t polls;
};

// The wait is read from the clock: a poll whose reply never comes counts with
// its read's 1000 ms time-out, not with its 20 ms pause alone.
TEST_F(C1UpdateTest, AnEraseThatNeverCompletesEndsTheRunAfterTheLimitAnd51MorePolls)
{
    // Polls within the limit are followed by 51 more. With a limit of 100 ms, five polls of 20 ms
    // fit, which makes 56. With 2000 ms and silent replies only the first poll fits, which makes
    // 52.
    const std::vector<NeverErasedCase> cases = {
        {C1UpdateSys::kEraseWaitLimitMs, 0, C1UpdateSys::kEraseWaitLimitMs / 20 + 51},
        {100, 0, 5 + 51},
        // 1020 ms, then 2040 ms: past the limit after the second poll.
        {2000, 3, 1 + 51},
    };
    for (const NeverErasedCase& c : cases) {
        SCOPED_TRACE(c.limitMs);
        sim::C1FirmwareOptions options;
        options.eraseNeverCompletes = true;
        Rig rig(options);
        rig.programmer.SetEraseWaitLimit(c.limitMs);
        // A count of 0 would silence every poll from the first on, so the fault is added only when
        // some polls are to be silent.
        if (c.silentPolls > 0)
            rig.Fault(Silence("c1.erase_check", 1, c.silentPolls));
        // The data reaches 10 bytes into a second sector, so the single position expected below
        // shows that the run ends at the first sector instead of moving on.
        EXPECT_EQ(Run(rig, C1Text({0}, 0x10000), RandomBytes(0x10000 + 10)), Outcome::Failed);
        EXPECT_EQ(rig.Requests("c1.erase_check").size(), c.polls);
        const std::vector<uint64_t> gaps = rig.Gaps("c1.erase_check");
        for (size_t i = 0; i < gaps.size(); ++i)
            EXPECT_EQ(gaps[i], i < c.silentPolls ? 1020u : 20u) << i;
        EXPECT_TRUE(rig.Requests("c1.chunk_header").empty());
        EXPECT_EQ(rig.ui.Positions(), std::vector<int64_t>{1});  // p - 1 of the first sector
    }
}

// The chosen limit covers a worst-case 64 KiB sector erase of about 2 s.
TEST_F(C1UpdateTest, TheEraseWaitLimitCoversASlowSectorErase)
{
    sim::C1FirmwareOptions options;
    options.eraseDurationMs = 2000;
    Rig rig(options);
    // Pins that a new programmer uses the default limit, since this test doesn't set one.
    EXPECT_EQ(rig.programmer.EraseWaitLimit(), C1UpdateSys::kEraseWaitLimitMs);
    EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(100)), Outcome::Succeeded);
}

// `erases` counts the attempts at the sector, and `chunkData` counts the data requests over all
// attempts, including those refused.
struct SectorWriteCase {
    const char* name;
    sim::Fault fault;
    Outcome outcome;
    size_t erases;
    size_t chunkData;
    std::vector<int64_t> positions;
};

// One sector of two chunks. A refused chunk is sent again after 1000 ms, ten
// times at most; after that the sector write fails, and the sector is erased
// and written again from the first byte of its data.
TEST_F(C1UpdateTest, RefusedChunksAndFailedSectorWrites)
{
    constexpr uint32_t kSector = 2 * 8192;
    // Each failed attempt reports 1 when it starts to erase and 2 when it starts to write, and 51
    // attempts are made before the run fails.
    std::vector<int64_t> fiftyOneFailures;
    for (int i = 0; i < 51; ++i) {
        fiftyOneFailures.push_back(1);
        fiftyOneFailures.push_back(2);
    }
    // Ten refusals still fit one attempt: one request for the first chunk, ten refused and one
    // accepted make 12. The eleventh refusal uses up the attempt after 1 + 11 requests, and the
    // second attempt adds 2, which makes 14. A wrong header echo or a missing acknowledgement is
    // not retried within the attempt; it fails at once and costs an erase, hence 51 erases with 0
    // or 51 data requests.
    const std::vector<SectorWriteCase> cases = {
        {"second chunk refused 10 times", Refuse("c1.chunk_data", 2, 10), Outcome::Succeeded, 1, 12, {1, 2, 4, 4}},
        {"second chunk refused 11 times", Refuse("c1.chunk_data", 2, 11), Outcome::Succeeded, 2, 14,
         {1, 2, 1, 2, 4, 4}},
        {"header echo wrong once", Refuse("c1.chunk_header", 2, 1, 8), Outcome::Succeeded, 2, 3, {1, 2, 1, 2, 4, 4}},
        {"header echo always wrong", Refuse("c1.chunk_header", 1, 0, 1), Outcome::Failed, 51, 0, fiftyOneFailures},
        {"chunk never acknowledged", Silence("c1.chunk_data", 1, 0), Outcome::Failed, 51, 51, fiftyOneFailures},
    };
    for (const SectorWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::C1FirmwareOptions options;
        options.sectorSize = kSector;
        // A new rig for each case keeps the request log, the flash and the faults of one case out
        // of the next.
        Rig rig(options);
        rig.Fault(c.fault);
        const std::vector<uint8_t> data = RandomBytes(kSector);
        EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, kSector), data), c.outcome);
        // Parentheses make this `erases` copies of address 0: each new attempt erases the same
        // sector again.
        EXPECT_EQ(rig.Addresses("c1.erase"), std::vector<uint32_t>(c.erases, 0));
        EXPECT_EQ(rig.Requests("c1.chunk_data").size(), c.chunkData);
        EXPECT_EQ(rig.ui.Positions(), c.positions);
        if (c.outcome == Outcome::Succeeded) {
            EXPECT_EQ(rig.FlashAt(0, kSector), data);
        } else {
            // A sector that was never written completely must not reach the checksum step.
            EXPECT_TRUE(rig.Requests("c1.checksum").empty());
        }
    }
}

TEST_F(C1UpdateTest, ARefusedChunkIsSentAgainAfterOneSecond)
{
    Rig rig;
    // Ten refusals are the most that one attempt survives, so the whole exchange stays within a
    // single sector write.
    rig.Fault(Refuse("c1.chunk_data", 1, 10));
    const std::vector<uint8_t> data = RandomBytes(100);
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), data), Outcome::Succeeded);
    const auto headers = rig.Requests("c1.chunk_header");
    // Ten refused sends and the accepted one. A repeated chunk starts again from its header, which
    // must be identical each time, or the data would land elsewhere.
    ASSERT_EQ(headers.size(), 11u);
    for (const auto& header : headers)
        EXPECT_EQ(header.bytes, headers.front().bytes);
    // The refusal is the spoiled acknowledgement, so it comes after the write time.
    for (uint64_t gap : rig.Gaps("c1.chunk_data"))
        EXPECT_EQ(gap, sim::C1FirmwareOptions{}.chunkWriteMs + 1000u);
    EXPECT_EQ(rig.FlashAt(0, data.size()), data);
}

TEST_F(C1UpdateTest, AChecksumThatNeverMatchesIsAskedSixTimesWithoutWaiting)
{
    struct Case {
        uint32_t wrongReplies;
        Outcome outcome;
    };
    // Five wrong replies leave the sixth to match, while a count of 0 spoils them all. Both cases
    // end at six requests, so the sixth is the last chance.
    for (const Case& c : {Case{5, Outcome::Succeeded}, Case{0, Outcome::Failed}}) {
        SCOPED_TRACE(c.wrongReplies);
        Rig rig;
        rig.Fault(Refuse("c1.checksum", 1, c.wrongReplies, 9));
        EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(300)), c.outcome);
        EXPECT_EQ(rig.Requests("c1.checksum").size(), 6u);
        for (uint64_t gap : rig.Gaps("c1.checksum"))
            EXPECT_EQ(gap, 0u);
        if (c.outcome == Outcome::Failed) {
            // The run stops after the write position; the later positions of a successful run are
            // missing.
            EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2}));
            EXPECT_TRUE(rig.programmer.Usb().IsOpen());  // the update run closes it
        }
    }
}

// Empty data is a success that does no flash work, and it succeeds even when the setup request
// gets no answer.
TEST_F(C1UpdateTest, EmptyDataTouchesNoSector)
{
    for (bool setupAnswers : {true, false}) {
        SCOPED_TRACE(setupAnswers ? "setup answers" : "setup never answers");
        Rig rig;
        if (!setupAnswers)
            rig.Fault(Silence("c1.setup", 1, 0));
        ASSERT_EQ(Run(rig, C1Text({0}, 0x10000), {}), Outcome::Succeeded);
        // Two progress messages arrive, but Positions() returns only one entry, so the raw list is
        // checked as well.
        ASSERT_EQ(rig.ui.progress.size(), 2u);
        EXPECT_EQ(rig.ui.progress[0].wParam, 0u);
        EXPECT_EQ(rig.ui.progress[0].lParam, 0);
        EXPECT_EQ(rig.ui.Positions(), std::vector<int64_t>{0});
        EXPECT_TRUE(rig.Requests("c1.erase").empty());
        EXPECT_TRUE(rig.Requests("c1.chunk_header").empty());
        EXPECT_TRUE(rig.Requests("c1.checksum").empty());
    }
}

// Each case must fail with an empty instrument log and no progress. The validation cases show
// their message; the others fail silently.
TEST_F(C1UpdateTest, FailuresBeforeAnyRequest)
{
    struct Case {
        const char* name;
        std::string config;
        // A "-" makes the test pass an empty path, because the empty string already selects the
        // default file.
        std::string dataPath;  // empty: a 100-byte TEMP.BIN
        bool unplugged;
        std::vector<std::string> messages;
    };
    const std::string good = C1Text({0}, 0x10000);
    const std::vector<Case> cases = {
        {"empty data path", good, "-", false, {}},
        {"missing data file", good, (m_dir / "none.bin").string(), false, {}},
        {"no reserved sector", "[line mode]\nm = 1\n", "", false, {std::string(kC1NoReservedSector) + "  "}},
        {"sector size out of range", C1Text({0}, 0), "", false, {std::string(kC1SectorSizeOutOfRange) + "  "}},
        {"no instrument", good, "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // The instrument is added when the rig is built, so it is taken away again before the run.
        if (c.unplugged)
            rig.backend.Unplug(rig.instrument);
        rig.programmer.SetConfigPath(WriteConfig(c.config));
        const std::string path =
            c.dataPath.empty() ? WriteFile("TEMP.BIN", RandomBytes(100)) : c.dataPath == "-" ? "" : c.dataPath;
        EXPECT_EQ(rig.Update(path), Outcome::Failed);
        EXPECT_TRUE(rig.instrument.Log().empty());
        EXPECT_EQ(rig.ui.Texts(), c.messages);
        EXPECT_TRUE(rig.ui.progress.empty());
    }
}

// A directory gets past the point where a missing file ends the run, so the failure comes only
// after the handshake and before the setup request.
TEST_F(C1UpdateTest, ADataPathThatIsADirectoryFailsAfterTheHandshake)
{
    Rig rig;
    rig.programmer.SetConfigPath(WriteConfig(C1Text({0}, 0x10000)));
    EXPECT_EQ(rig.Update(m_dir.string()), Outcome::Failed);
    EXPECT_EQ(rig.Requests("handshake").size(), 1u);
    EXPECT_TRUE(rig.Requests("c1.setup").empty());
}

TEST_F(C1UpdateTest, AnInstrumentThatVanishesMidSectorFailsTheRun)
{
    Rig rig;
    sim::Fault vanish;
    vanish.kind = "c1.chunk_data";
    // The fault strikes at the chunk data, when the erase has finished and positions 1 and 2 have
    // been reported.
    vanish.action = sim::FaultAction::Vanish;
    rig.Fault(vanish);
    EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(0x10000)), Outcome::Failed);
    // Written and failed, then the erase of the second attempt never reads back.
    EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2, 1}));
}

TEST_F(C1UpdateTest, ASecondRunRepeatsHandshakeAndSetup)
{
    Rig rig;
    const std::vector<uint8_t> first = RandomBytes(5000, 1);
    // A different seed gives different bytes, so the flash comparison at the end can match only if
    // the second run really rewrote the sector.
    const std::vector<uint8_t> second = RandomBytes(5000, 2);
    ASSERT_EQ(Run(rig, C1Text({0x10000}, 0x10000), first), Outcome::Succeeded);
    ASSERT_EQ(Run(rig, C1Text({0x10000}, 0x10000), second), Outcome::Succeeded);
    // The log covers both runs, so two entries mean one for each run.
    EXPECT_EQ(rig.Requests("handshake").size(), 2u);
    EXPECT_EQ(rig.Requests("c1.setup").size(), 2u);
    EXPECT_EQ(rig.FlashAt(0, second.size()), second);
}

} // namespace
} // namespace tavro::test
