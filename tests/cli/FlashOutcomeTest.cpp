// The one exit code of flash and the station for the results of all their
// runs: a script acts on it, so the order of what weighs more is the point of
// these rows. And how each outcome reads in every form it is reported in.

#include "cli/Commands.h"
#include "cli/FlashOutcome.h"
#include "cli/StationLog.h"
#include "update/StopGate.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavro {
namespace {

using R = FlashResult;

TEST(FlashOutcome, ExitCodeOfTheRunsTogether)
{
    struct Case {
        std::vector<FlashResult> results;
        bool signalled;
        int exitCode;
    };
    const Case cases[] = {
        {{R::Succeeded}, false, kExitSuccess},
        {{R::Succeeded, R::Succeeded}, false, kExitSuccess},
        {{R::Failed}, false, kExitFailed},
        {{R::Aborted}, false, kExitFailed},
        {{R::NotOpened}, false, kExitNoInstrument},
        {{R::Succeeded, R::NotOpened}, false, kExitNoInstrument},
        // One failed and one never opened: the failure, which sent something, decides.
        {{R::Failed, R::NotOpened}, false, kExitFailed},
        {{R::NotOpened, R::Failed}, false, kExitFailed},
        {{R::NotOpened, R::Aborted, R::Succeeded}, false, kExitFailed},
        {{R::Interrupted}, false, kExitInterrupted},
        {{R::Failed, R::Interrupted, R::NotOpened}, false, kExitInterrupted},
        // A signal that came after the last safe point still ends the command as interrupted.
        {{R::Succeeded, R::Succeeded}, true, kExitInterrupted},
        {{R::Failed}, true, kExitInterrupted},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const FlashResult result : c.results)
            name += std::string(ResultName(result)) + ",";
        SCOPED_TRACE(name + (c.signalled ? " signalled" : ""));
        EXPECT_EQ(ExitCodeOf(c.results, c.signalled), c.exitCode);
    }
}

// Every outcome in every form: the JSON outcome event, the station log's
// fields, flash's closing line and the line of the station's board. The
// cause is the failing part's own first problem, kept exact in JSON and made
// one printable line for people.
TEST(FlashOutcome, EveryOutcomeInEveryForm)
{
    struct Case {
        RunReport report;  // as the engine ended the run; NotOpened when its outcome is unset
        const char* json;  // the outcome event's fields after the result
        const char* line;  // flash's closing line
        const char* board; // the station's line after the port
    };
    const PartPlace second{2, 3, "A2"};
    const Case cases[] = {
        {{RunOutcome::Succeeded, {3, 3, "C1"}, "", true}, "", "Update succeeded.", "succeeded"},
        {{RunOutcome::Failed, second, "erase the sector failed  ", true},
         ",\"part\":2,\"parts\":3,\"family\":\"A2\",\"message\":\"erase the sector failed  \"",
         "Update failed in part 2/3 A2: erase the sector failed", "failed in part 2/3 A2: erase the sector failed"},
        {{RunOutcome::Aborted, {1, 1, "C1"}, "Update failed.", true},
         ",\"part\":1,\"parts\":1,\"family\":\"C1\",\"message\":\"Update failed.\"",
         "Update aborted in part 1/1 C1: Update failed.", "aborted in part 1/1 C1: Update failed."},
        {{RunOutcome::Interrupted, second, kInterruptedMessage, true},
         ",\"part\":2,\"parts\":3,\"family\":\"A2\",\"message\":\"Update interrupted; run it again before using "
         "the instrument\"",
         "Update interrupted.", "interrupted in part 2/3 A2: Update interrupted; run it again before using the instrument"},
        // Stopped before the first part: nothing was sent, and no part is named.
        {{RunOutcome::Interrupted, {}, kStoppedBeforeSendingMessage, false},
         ",\"message\":\"stopped before the update began; nothing was sent\"", "Update interrupted.",
         "interrupted: stopped before the update began; nothing was sent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.board);
        const RunRecord record = RecordOf(c.report, 1200);
        const std::string serial = "SIM0001", port = "1-2";
        EXPECT_EQ(OutcomeJson(record, &serial, &port),
                  std::string("\"type\":\"outcome\",\"serial\":\"SIM0001\",\"port\":\"1-2\",\"result\":\"") +
                      ResultName(record.result) + "\",\"ms\":1200" + c.json);
        EXPECT_EQ(OutcomeLine(record), c.line);
        EXPECT_EQ(OutcomeText(record), c.board);
        StationRecord logged;
        logged.run = record;
        EXPECT_NE(StationLogLine(logged).find(std::string("\"result\":\"") + ResultName(record.result) + "\"" + c.json +
                                              ",\"program\":"),
                  std::string::npos);
    }

    // An instrument another program holds: its reason, never a part, and a
    // reason of several lines reads as one.
    const RunRecord held = NotOpened("The instrument was found but cannot be opened: busy\nClose the other program.\n");
    EXPECT_EQ(OutcomeJson(held), "\"type\":\"outcome\",\"result\":\"not opened\",\"message\":\"The instrument was "
                                 "found but cannot be opened: busy\\u000AClose the other program.\"");
    EXPECT_EQ(OutcomeText(held), "not opened: The instrument was found but cannot be opened: busy Close the other program.");
    EXPECT_EQ(ExitCodeOf(std::vector<RunRecord>{held}, false), kExitNoInstrument);
}

} // namespace
} // namespace tavro
