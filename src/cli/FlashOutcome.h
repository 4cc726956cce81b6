#pragma once
// What became of each run of flash, and the one exit code the command ends
// with for all of them together.

#include <span>

namespace tavro {

enum class FlashResult {
    Succeeded,    // every part programmed and verified
    Failed,       // something was sent, and the update failed
    Aborted,      // an exception ended the run
    Interrupted,  // a signal stopped the run at a safe point
    NotOpened,    // the instrument could not be opened; nothing was sent
};

// "succeeded", "failed", "aborted", "interrupted" or "not opened".
const char* ResultName(FlashResult result);

// The exit code for the runs together: interrupted when any run was stopped or
// a signal came, else failed when any run failed after sending something, else
// "no instrument" when any could not be opened, else success.
int ExitCodeOf(std::span<const FlashResult> results, bool signalled);

} // namespace tavro
