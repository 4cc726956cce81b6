// The A2 update's retry budgets and pauses, with faults injected into the
// virtual instrument's replies, in virtual time.

#include "A2TestSupport.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using test::FlashPattern;
using test::kSectorBytes;
using Texts = std::vector<std::string>;
using Positions = std::vector<int64_t>;
using sim::Fault;
using sim::FaultAction;

// Checks how often and how quickly the A2 update tries again when the instrument stays silent,
// answers wrongly or disappears. Faults are queued on the virtual instrument before the run. The
// whole update then runs on a small image, and the tests read back request counts, send times,
// messages, progress positions and flash content. A complete sector erase sends six bus cycles, so
// their count divided by six tells how often a sector was erased. Loops over several cases build a
// fresh rig for each, because request counts and the virtual clock must start from zero.
const std::string kFailed = "Update file failed  ";

// Damages one byte in a reply. Requests are counted per kind from 1, so first 11 with count 20
// covers requests 11 to 30, and count 0 means from first onwards without end. The byte and reply
// indexes start at 0.
Fault Corrupt(const std::string& kind, uint32_t first, uint32_t count, size_t byteIndex, size_t replyIndex = 0)
{
    Fault fault{kind, first, count, FaultAction::CorruptByte};
    fault.byteIndex = byteIndex;
    fault.replyIndex = replyIndex;
    return fault;
}

// Swallows a reply, so the caller waits out its read time-out. The request still takes effect on
// the device: in loose acknowledge mode an erase completes although the reply to its third cycle
// was dropped.
Fault Drop(const std::string& kind, uint32_t first, uint32_t count, size_t replyIndex = 0)
{
    Fault fault{kind, first, count, FaultAction::DropReply};
    fault.replyIndex = replyIndex;
    return fault;
}

// The device refuses a pack: another status byte instead of 0xF4, and no 0xD4.
std::vector<Fault> RefusePacks(uint32_t first, uint32_t count)
{
    return {Corrupt("a2.pack_data", first, count, 0), Drop("a2.pack_data", first, count, 1)};
}

class A2RetryTest : public ::testing::Test, public test::A2Rig {
protected:
    // Plugs the instrument in first if needed, since the faults live on it. Changes to
    // firmwareOptions must therefore come before this call: Attach builds the firmware from them,
    // and the run won't attach a second time.
    void Inject(const std::vector<Fault>& faults)
    {
        if (!instrument)
            Attach();
        for (const Fault& fault : faults)
            Inst().Faults().faults.push_back(fault);
    }
};

// The attempts field counts all handshakes sent; lastAttemptMs is the virtual time at which the
// last one went out, with the first sent at 0.
struct HandshakeCase {
    std::string name;
    std::vector<Fault> faults;
    bool succeeds;
    size_t attempts;
    uint64_t lastAttemptMs;
};

// Time-outs and wrong bytes are counted apart. Ten time-outs followed by twenty wrong bytes use up
// both allowances, yet attempt 31 still succeeds, at 15500 + 1000 = 16500 ms. One more failure of
// either kind would end the run, as the first two cases show.
TEST_F(A2RetryTest, HandshakeHasTwoIndependentBudgets)
{
    const std::vector<HandshakeCase> cases = {
        // 11 unanswered attempts: each waits 50 ms and the 1000 ms read time-out, then 500 ms.
        {"no answer", {Drop("handshake", 1, 0)}, false, 11, 10 * 1550},
        // 21 wrong bytes, only the 50 ms before each reply between them.
        {"wrong byte", {Corrupt("handshake", 1, 0, 0)}, false, 21, 20 * 50},
        {"both budgets used up, then accepted",
         {Drop("handshake", 1, 10), Corrupt("handshake", 11, 20, 0)},
         true,
         31,
         10 * 1550 + 20 * 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::A2Rig rig;
        rig.Attach();
        for (const Fault& fault : c.faults)
            rig.Inst().Faults().faults.push_back(fault);
        EXPECT_EQ(rig.RunImage(FlashPattern(kSectorBytes)), c.succeeds);
        const auto times = rig.TimesOf("handshake");
        ASSERT_EQ(times.size(), c.attempts);
        EXPECT_EQ(times.back(), c.lastAttemptMs);
        if (c.succeeds) {
            EXPECT_TRUE(rig.ui.messages.empty());
        } else {
            EXPECT_EQ(rig.ui.Texts(), (Texts{"handshake with usb device failed  ", kFailed}));
            // The log holds nothing but the handshakes, so no other request follows a failed
            // connection.
            EXPECT_EQ(rig.Inst().Log().size(), c.attempts);
        }
    }
}

TEST_F(A2RetryTest, AnUnknownChipTypeIsRefusedTwentyOneTimes)
{
    // The firmware is registered under chip type 2 while the configuration asks for type 1. The
    // device does answer, so this uses the wrong-byte allowance: 21 replies of 50 ms each give
    // 1050 ms, with no read time-out among them.
    Attach({2});
    EXPECT_FALSE(RunImage(FlashPattern(kSectorBytes)));
    EXPECT_EQ(CountOf("handshake"), 21u);
    EXPECT_EQ(clock.NowMs(), 21u * 50);
}

TEST_F(A2RetryTest, AnEraseThatNeverEndsIsRestartedFiftyTimes)
{
    // Must be set before the run, which attaches the instrument and hands these options to its
    // firmware.
    firmwareOptions.eraseNeverCompletes = true;
    EXPECT_FALSE(RunImage(FlashPattern(kSectorBytes)));
    EXPECT_EQ(ui.Texts(), (Texts{"erase the sector failed  ", kFailed}));
    EXPECT_EQ(ui.Positions(), Positions{1});
    // The first erase and 50 restarts, each polling 67 times (700 ms, then
    // 20 ms steps up to 2020 ms); then each unfinished erase polls once more.
    EXPECT_EQ(CountOf("a2.bus_cycle"), 51u * 6);
    // The restarts are nested: when the innermost erase gives up, each of the 50 erases waiting on
    // a restart polls one last time. That makes 51 * 67 + 50 = 3467 polls.
    EXPECT_EQ(CountOf("a2.erase_check"), 51u * 67 + 50);
    EXPECT_EQ(CountOf("a2.pack_header"), 0u);
}

TEST_F(A2RetryTest, ARestartedEraseLetsTheFirstEraseFinish)
{
    // The first erase reads garbage until its time runs out; the restarted
    // erases complete, and the first one goes on polling after each.
    Inject({Corrupt("a2.erase_check", 1, 67, 5)});
    const auto image = FlashPattern(kSectorBytes);
    ASSERT_TRUE(RunImage(image));
    EXPECT_EQ(Flash(), ExpectedFlash(image, 1));
    EXPECT_EQ(CountOf("a2.bus_cycle"), 3u * 6);
    // The first erase spends 67 polls, and a restart completes in 18. The first erase then reads
    // erased once, but it needs two such reads in a row and is still over its time, so it restarts
    // again. Another 18 polls later its own second good read ends it.
    EXPECT_EQ(CountOf("a2.erase_check"), 67u + 18 + 1 + 18 + 1);
    const auto cycles = TimesOf("a2.bus_cycle");
    const auto polls = TimesOf("a2.erase_check");
    // Poll 67 goes out at 700 + 65 * 20 = 2000 ms, which isn't past the limit yet; the 20 ms pause
    // after it makes 2020 ms and triggers the restart.
    EXPECT_EQ(cycles[6], polls[66] + 20);  // the restart follows the poll past 2000 ms
}

// The erase's time is read from the clock: two polls whose replies never come
// take 700 + 1000 and 20 + 1000 ms, past the 2000 ms limit, so the erase is
// started again (their pauses alone, 720 ms, would not be).
TEST_F(A2RetryTest, UnansweredErasePollsCountWithTheirReadsWait)
{
    Inject({Drop("a2.erase_check", 1, 2)});
    const auto image = FlashPattern(kSectorBytes);
    ASSERT_TRUE(RunImage(image));
    EXPECT_EQ(Flash(), ExpectedFlash(image, 1));
    const auto polls = TimesOf("a2.erase_check");
    ASSERT_GE(polls.size(), 3u);
    // The third poll already belongs to the restarted erase. Its bus cycles take no virtual time,
    // so the gap is exactly the two time-outs and two pauses, 2720 ms.
    EXPECT_EQ(polls[2] - polls[0], 1700u + 1020u);
    EXPECT_GT(CountOf("a2.bus_cycle"), 6u);
}

// Unlike an erase that runs out of time, a missing cycle reply isn't retried: the remaining three
// cycles, the polls and any restart are all skipped.
TEST_F(A2RetryTest, AnUnansweredBusCycleFailsTheEraseAtOnce)
{
    Inject({Drop("a2.bus_cycle", 3, 1)});
    EXPECT_FALSE(RunImage(FlashPattern(kSectorBytes)));
    EXPECT_EQ(ui.Texts(), (Texts{"erase the sector failed  ", kFailed}));
    EXPECT_EQ(CountOf("a2.bus_cycle"), 3u);
    EXPECT_EQ(CountOf("a2.erase_check"), 0u);
    // One handshake reply of 50 ms plus one read time-out; the two answered cycles add nothing.
    EXPECT_EQ(clock.NowMs(), 50u + 1000);
}

// The cyclesSent field covers the entire run, so 6 means a single erase without a restart.
struct AckModeCase {
    int32_t mode;
    bool succeeds;
    size_t cyclesSent;
};

TEST_F(A2RetryTest, OtherAcknowledgeModesIgnoreCycleRepliesOrSendNoCycles)
{
    // Loose: an unanswered cycle is not checked. Any other mode sends no
    // cycles, so a part that needs them never erases.
    for (const AckModeCase c : {AckModeCase{1, true, 6}, AckModeCase{0, false, 0}}) {
        SCOPED_TRACE(c.mode);
        test::A2Rig rig;
        rig.sys.SetCycleAckMode(c.mode);
        rig.Attach();
        rig.Inst().Faults().faults.push_back(Drop("a2.bus_cycle", 3, 1));
        EXPECT_EQ(rig.RunImage(FlashPattern(kSectorBytes)), c.succeeds);
        EXPECT_EQ(rig.CountOf("a2.bus_cycle"), c.cyclesSent);
        if (!c.succeeds) {
            EXPECT_EQ(rig.ui.Texts(), (Texts{"erase the sector failed  ", kFailed}));
        }
    }
}

// The first badEchoes echoes of the given table kind are damaged. The tablesSent field counts that
// kind over the whole run, including the table sent after a second erase.
struct TableCase {
    std::string name;
    bool writeMode;
    std::string kind;
    uint32_t badEchoes;
    size_t tablesSent;
    size_t erases;
    Positions positions;
};

// A program table may be sent 11 times per sector attempt, a buffer table 6 times. With 11 bad
// program echoes the first attempt uses all its sends, the sector is erased again, and table 12 is
// accepted. The positions then go back from 2 to 1.
TEST_F(A2RetryTest, TableEchoesAreRetriedThenTheSectorIsTriedAgain)
{
    const std::vector<TableCase> cases = {
        {"program table, 10 bad echoes", false, "a2.program_table", 10, 11, 1, {1, 2, 3}},
        {"program table, 11 bad echoes", false, "a2.program_table", 11, 12, 2, {1, 2, 1, 2, 3}},
        {"write buffer table, 5 bad echoes", true, "a2.write_buffer_table", 5, 6, 1, {1, 2, 3}},
        {"write buffer table, 6 bad echoes", true, "a2.write_buffer_table", 6, 7, 2, {1, 2, 1, 2, 3}},
        {"program buffer table, 6 bad echoes", true, "a2.program_buffer_table", 6, 7, 2, {1, 2, 1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::A2Rig rig;
        rig.config.writeMode = c.writeMode;
        rig.Attach();
        rig.Inst().Faults().faults.push_back(Corrupt(c.kind, 1, c.badEchoes, 1));
        const auto image = FlashPattern(kSectorBytes);
        ASSERT_TRUE(rig.RunImage(image));
        EXPECT_EQ(rig.CountOf(c.kind), c.tablesSent);
        EXPECT_EQ(rig.CountOf("a2.bus_cycle"), 6 * c.erases);
        EXPECT_EQ(rig.ui.Positions(), c.positions);
        EXPECT_EQ(rig.Flash(), rig.ExpectedFlash(image, 1));
    }
}

TEST_F(A2RetryTest, ARefusedPackIsSentAgainAfterOneSecond)
{
    Inject(RefusePacks(2, 1));
    const auto image = FlashPattern(kSectorBytes);
    ASSERT_TRUE(RunImage(image));
    const auto headers = Inst().LogOf("a2.pack_header");
    const auto packs = Inst().LogOf("a2.pack_data");
    // A sector of 0x1000 bytes takes eight packs of 0x100 words, and the refused second pack adds
    // one.
    ASSERT_EQ(headers.size(), 9u);
    EXPECT_EQ(headers[2].bytes, headers[1].bytes);  // the same pack at the same address
    EXPECT_EQ(packs[2].bytes, packs[1].bytes);
    EXPECT_EQ(headers[2].timeMs, packs[1].timeMs + 1000);
    EXPECT_EQ(CountOf("a2.bus_cycle"), 6u);
    EXPECT_EQ(Flash(), ExpectedFlash(image, 1));
}

TEST_F(A2RetryTest, APackRefusedElevenTimesFailsTheSectorWhichIsErasedAgain)
{
    Inject(RefusePacks(1, 11));
    const auto image = FlashPattern(kSectorBytes);
    ASSERT_TRUE(RunImage(image));
    EXPECT_EQ(CountOf("a2.bus_cycle"), 12u);
    // Eleven sends of the first pack end the first attempt; after the new erase all eight packs go
    // through.
    EXPECT_EQ(CountOf("a2.pack_header"), 11u + 8);
    const auto headers = TimesOf("a2.pack_header");
    for (size_t k = 1; k < 11; ++k)
        EXPECT_EQ(headers[k], headers[k - 1] + 1000) << k;
    EXPECT_EQ(ui.Positions(), (Positions{1, 2, 1, 2, 3}));
    EXPECT_EQ(Flash(), ExpectedFlash(image, 1));
}

// Both allowances multiply: 51 sector attempts with 11 sends each make 561 packs. No attempt gets
// as far as the checksum.
TEST_F(A2RetryTest, ASectorThatNeverTakesItsDataFailsAfterFiftyRetries)
{
    Inject(RefusePacks(1, 0));
    EXPECT_FALSE(RunImage(FlashPattern(kSectorBytes)));
    EXPECT_EQ(ui.Texts(), (Texts{"write the sector failed  ", kFailed}));
    EXPECT_EQ(CountOf("a2.bus_cycle"), 51u * 6);
    EXPECT_EQ(CountOf("a2.pack_data"), 51u * 11);
    EXPECT_EQ(CountOf("a2.checksum"), 0u);
}

// These faults aren't answered by resending the pack. A single one gives up the sector attempt, so
// a second erase brings the bus cycles to 12.
TEST_F(A2RetryTest, AWrongHeaderEchoOrAMissingWriteEndFailsTheSector)
{
    for (const Fault& fault : {Corrupt("a2.pack_header", 1, 1, 8), Drop("a2.pack_data", 1, 1, 1)}) {
        SCOPED_TRACE(fault.kind);
        test::A2Rig rig;
        rig.Attach();
        rig.Inst().Faults().faults.push_back(fault);
        const auto image = FlashPattern(kSectorBytes);
        ASSERT_TRUE(rig.RunImage(image));
        EXPECT_EQ(rig.CountOf("a2.bus_cycle"), 12u);
        EXPECT_EQ(rig.ui.Positions(), (Positions{1, 2, 1, 2, 3}));
        EXPECT_EQ(rig.Flash(), rig.ExpectedFlash(image, 1));
    }
}

struct ChecksumCase {
    uint32_t badSums;
    bool succeeds;
};

// Only the checksum request is repeated, never the erase or the write. Five bad sums leave the
// sixth to succeed; six bad ones end the run, and position 3 is not reported.
TEST_F(A2RetryTest, ASectorChecksumIsTriedSixTimes)
{
    for (const ChecksumCase c : {ChecksumCase{5, true}, ChecksumCase{6, false}}) {
        SCOPED_TRACE(c.badSums);
        test::A2Rig rig;
        rig.Attach();
        rig.Inst().Faults().faults.push_back(Corrupt("a2.checksum", 1, c.badSums, 9));
        EXPECT_EQ(rig.RunImage(FlashPattern(kSectorBytes)), c.succeeds);
        EXPECT_EQ(rig.CountOf("a2.checksum"), 6u);
        if (c.succeeds) {
            EXPECT_EQ(rig.ui.Positions(), (Positions{1, 2, 3}));
        } else {
            EXPECT_EQ(rig.ui.Texts(), (Texts{"the checksum isn't right  ", kFailed}));
            EXPECT_EQ(rig.ui.Positions(), (Positions{1, 2}));
        }
    }
}

TEST_F(A2RetryTest, AnInstrumentThatVanishesEndsTheRunWithAMessage)
{
    Inject({Fault{"a2.pack_data", 3, 1, FaultAction::Vanish}});
    EXPECT_FALSE(RunImage(FlashPattern(2 * kSectorBytes)));
    // The instrument goes away during the third pack, but the failed write leads to a new erase of
    // the sector. That erase fails on its first step, so the message names the erase and not the
    // write.
    EXPECT_EQ(ui.Texts(), (Texts{"erase the sector failed  ", kFailed}));
    EXPECT_FALSE(sys.Usb().IsOpen());
}

} // namespace
} // namespace tavro
