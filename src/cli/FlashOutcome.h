#pragma once
// What became of each instrument's update, in every form the command line
// reports it (the JSON outcome, the plain line, the station log's fields),
// and the one exit code every flash and the station end with.

#include "update/RunReport.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace tavro {

enum class FlashResult {
    Succeeded,    // every part programmed and verified
    Failed,       // something was sent, and the update failed
    Aborted,      // the run ended without a status
    Interrupted,  // a signal stopped the run at a safe point
    NotOpened,    // the instrument could not be opened; nothing was sent
};

// "succeeded", "failed", "aborted", "interrupted" or "not opened".
const char* ResultName(FlashResult result);

// How one instrument's update ended.
struct RunRecord {
    FlashResult result = FlashResult::Failed;
    PartPlace place;    // where it stopped
    std::string cause;  // why it did not succeed; empty when it did
    uint64_t ms = 0;    // from opening the instrument to the end
};

// The record of a run the engine reported, and of an instrument that could
// not be opened (`problem` says why).
RunRecord RecordOf(const RunReport& report, uint64_t ms);
RunRecord NotOpened(const std::string& problem);

// The exit code for the runs together: interrupted when any run was stopped or
// a signal came, else failed when any run failed after sending something, else
// "no instrument" when any could not be opened, else success.
int ExitCodeOf(std::span<const FlashResult> results, bool signalled);
int ExitCodeOf(std::span<const RunRecord> records, bool signalled);

// The fields an outcome adds for a run that did not succeed: ,"part","parts",
// "family" where it stopped in a part, and ,"message" with the cause.
// Nothing for a run that succeeded.
std::string FailureJsonFields(const RunRecord& record);
// The outcome event without its braces; `serial` and `port` name the
// instrument when known (the time goes with them).
std::string OutcomeJson(const RunRecord& record, const std::string* serial = nullptr,
                        const std::string* port = nullptr);
// "failed in part 2/3 A2: erase failed", in one printable line; "succeeded".
std::string OutcomeText(const RunRecord& record);
// flash's closing line: "Update succeeded.", "Update failed in part 2/3 A2:
// erase failed", "Update interrupted." (the reason follows as the error).
std::string OutcomeLine(const RunRecord& record);
// The failing part, "2/3 A2"; empty when the run stopped in none.
std::string PartText(const RunRecord& record);
// The cause in one printable line.
std::string CauseLine(const RunRecord& record);

} // namespace tavro
