#include "cli/Interrupt.h"

#include "update/Updater.h"

#include <atomic>
#include <csignal>

namespace tavro {

namespace {

// Lock-free atomics: safe in a signal handler, and whichever thread the
// signal lands on, the others see it.
std::atomic<Updater*> g_updater{nullptr};
std::atomic<int> g_signals{0};

extern "C" void OnInterrupt(int)
{
    const int signals = ++g_signals;
    Updater* updater = g_updater.load();
    if (signals > 1 || updater == nullptr)
        ExitInterruptedFromSignal();
    updater->RequestStop();
}

} // namespace

#ifdef _WIN32

// The console's Ctrl+C ends the process there; the directory is removed at exit.
InterruptGuard::InterruptGuard(Updater* updater) { g_updater = updater; }
InterruptGuard::~InterruptGuard() { g_updater = nullptr; }

#else

namespace {

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

} // namespace

InterruptGuard::InterruptGuard(Updater* updater)
{
    static_assert(std::atomic<Updater*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
    g_signals = 0;
    g_updater = updater;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &g_previousInt);
    ::sigaction(SIGTERM, &action, &g_previousTerm);
}

InterruptGuard::~InterruptGuard()
{
    ::sigaction(SIGINT, &g_previousInt, nullptr);
    ::sigaction(SIGTERM, &g_previousTerm, nullptr);
    g_updater = nullptr;
}

#endif

bool InterruptGuard::Requested() { return g_signals > 0; }

} // namespace tavro
