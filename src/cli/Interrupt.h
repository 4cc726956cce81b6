#pragma once
// SIGINT and SIGTERM while flash runs (on Windows the console's Ctrl+C,
// Ctrl+Break and closing its window). The first one stops every run at its
// next safe point (each run then tells its instrument it failed and the
// command says so); a second one ends the process at once with the same
// message, and the first when there is no run to stop, with the guard's own.
// Either way the private temporary directory goes, and the exit code is
// kExitInterrupted.

#include "update/StopGate.h"

#include <cstddef>
#include <vector>

namespace tavro {

class Updater;

class InterruptGuard {
public:
    // The most runs one guard stops: the signal handler walks a fixed table,
    // as it may not allocate.
    static constexpr size_t kMaxRuns = 64;

    // `updater` may be null: there is nothing to stop, so a signal ends the
    // process, saying `nothingToStop`.
    explicit InterruptGuard(Updater* updater, const char* nothingToStop = kInterruptedMessage);
    // Several runs at once, at most kMaxRuns; none: a signal ends the process.
    explicit InterruptGuard(const std::vector<Updater*>& updaters, const char* nothingToStop = kInterruptedMessage);
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

    // The station's stops: the first signal only asks to take no new
    // instrument, the second stops every run attached, a third (or a second
    // with no run) ends the process. Closing the console on Windows stops the
    // runs at once.
    struct StationStops {};
    explicit InterruptGuard(StationStops);
    // A run joins the runs a signal stops, or leaves them (from the thread that made the guard).
    static void Attach(Updater* updater);
    static void Detach(Updater* updater);

    // What a signal says from now when no run is attached to stop.
    static void SetNothingToStop(const char* message);

    // True once a signal asked the runs to stop.
    static bool Requested();
    // How many signals came since the guard was made.
    static int Signals();
};

// A run that a signal stops for as long as this lives, under the guard in force.
class AttachedRun {
public:
    explicit AttachedRun(Updater* updater) : m_updater(updater) { InterruptGuard::Attach(updater); }
    ~AttachedRun() { InterruptGuard::Detach(m_updater); }
    AttachedRun(const AttachedRun&) = delete;
    AttachedRun& operator=(const AttachedRun&) = delete;

private:
    Updater* m_updater;
};

// SIGHUP (the terminal closed, an SSH session dropped) and SIGPIPE (the
// reader of a pipe went, as `head` does), from now to the process's end: an
// update half done is the worst state for an instrument, so a run goes on to
// its end and only its output is lost. A hang-up turns the standard streams
// that were the terminal into the null device; a broken pipe turns those of
// the output and error streams whose reader has gone. The outcome is still
// the exit code. Nothing on Windows, which has neither signal.
void KeepGoingWhenOutputIsLost();

} // namespace tavro
