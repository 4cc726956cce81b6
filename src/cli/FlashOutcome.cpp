#include "cli/FlashOutcome.h"

#include "cli/Commands.h"
#include "update/StopGate.h"

#include <algorithm>

namespace tavro {

const char* ResultName(FlashResult result)
{
    switch (result) {
    case FlashResult::Succeeded: return "succeeded";
    case FlashResult::Failed: return "failed";
    case FlashResult::Aborted: return "aborted";
    case FlashResult::Interrupted: return "interrupted";
    case FlashResult::NotOpened: return "not opened";
    }
    return "failed";
}

int ExitCodeOf(std::span<const FlashResult> results, bool signalled)
{
    const auto any = [&](std::initializer_list<FlashResult> wanted) {
        return std::any_of(results.begin(), results.end(), [&](FlashResult result) {
            return std::find(wanted.begin(), wanted.end(), result) != wanted.end();
        });
    };
    if (signalled || any({FlashResult::Interrupted}))
        return kExitInterrupted;
    // A failure that sent something weighs more than an instrument that was
    // never touched: the failed one needs the user's attention first.
    if (any({FlashResult::Failed, FlashResult::Aborted}))
        return kExitFailed;
    if (any({FlashResult::NotOpened}))
        return kExitNoInstrument;
    return kExitSuccess;
}

} // namespace tavro
