#pragma once
// SIGINT and SIGTERM while flash runs. The first one stops the run at its next
// report (the run then tells the instrument it failed and the command says
// so); a second one, or the first when there is no run to stop, ends the
// process at once with the same message. Either way the private temporary
// directory goes, and the exit code is kExitInterrupted.

#include "update/StopGate.h"

namespace tavro {

class Updater;

class InterruptGuard {
public:
    // `updater` may be null: there is nothing to stop, so a signal ends the process.
    explicit InterruptGuard(Updater* updater);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // True once a signal asked the run to stop.
    static bool Requested();
};

} // namespace tavro
