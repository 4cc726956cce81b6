#pragma once
// How an update run ended, as the engine tells it: every front end presents
// this and decides nothing from the texts the run showed.

#include <cstddef>
#include <string>

namespace tavro {

enum class RunOutcome {
    Succeeded,    // every part programmed and verified; "Success" shown
    Failed,       // a part failed; 09 carried 0x01; "Error" shown
    Aborted,      // the run ended without a status: "Update failed.", no 09, no outcome box
    Interrupted,  // a stop ended the run: 09 carried 0x01 when anything had been sent; no outcome box
};

// Where a run is: the part in progress or last started.
struct PartPlace {
    size_t part = 0;  // from 1; 0 before the first part
    size_t parts = 0;
    std::string family;  // "A1", "A2" or "C1"
};

struct RunReport {
    RunOutcome outcome = RunOutcome::Aborted;
    PartPlace place;
    // Why a run that did not succeed ended: the first problem it showed (the
    // failing part's own error, not what its clean-up showed after it), else
    // its closing text; for a stopped run, that it was stopped.
    std::string cause;
    // Whether anything reached the instrument.
    bool sent = false;

    bool Succeeded() const { return outcome == RunOutcome::Succeeded; }
};

} // namespace tavro
