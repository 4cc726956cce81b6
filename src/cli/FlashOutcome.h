#pragma once
// What became of each run of flash, and the one exit code the command ends
// with for all of them together.

#include "common/RunUi.h"

#include <cstddef>
#include <span>
#include <string>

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

// Where a run is: the part in progress or last started.
struct PartPlace {
    size_t part = 0;  // from 1; 0 before the first part
    size_t parts = 0;
    std::string family;
};

// Where a run that did not succeed stopped, and why: the first error it
// showed. That one is the part's own; the errors after it tell what became of
// the failed status, and the last one is the run's closing text.
struct RunFailure {
    PartPlace place;
    std::string message;
};

// Keeps a run's RunFailure as its user interface sees it go by.
class FailureRecord {
public:
    void PartStarting(size_t index, size_t count, const std::string& family);
    void Shown(const std::string& text, const std::string& caption, MessageIcon icon);
    const RunFailure& Failure() const { return m_failure; }

private:
    RunFailure m_failure;
};

// Whether a message is an error: its icon says so, or its caption does (the
// programmers show their errors with the caption "Error").
bool IsErrorMessage(const std::string& caption, MessageIcon icon);

// The fields an outcome event adds for a run that did not succeed:
// ,"part","parts","family" where it stopped in a part, and ,"message".
// Nothing for a run that succeeded.
std::string FailureJsonFields(FlashResult result, const RunFailure& failure);

// "in part 2/3 A2: erase failed", the same in one line of text.
std::string FailureText(FlashResult result, const RunFailure& failure);

} // namespace tavro
