// The one exit code of flash for the results of all its runs: a script acts
// on it, so the order of what weighs more is the point of these rows.

#include "cli/Commands.h"
#include "cli/FlashOutcome.h"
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

} // namespace
} // namespace tavro
