#include "cli/Interrupt.h"

#include "update/Updater.h"

#include <array>
#include <atomic>
#include <csignal>
#include <stdexcept>

namespace tavro {

namespace {

// Lock-free atomics: safe in a signal handler, and whichever thread the
// signal lands on, the others see it. A run's slot is null when there is none.
std::array<std::atomic<Updater*>, InterruptGuard::kMaxRuns> g_updaters{};
std::atomic<int> g_signals{0};

extern "C" void OnInterrupt(int)
{
    const int signals = ++g_signals;
    bool any = false;
    for (const auto& slot : g_updaters)
        any = any || slot.load() != nullptr;
    if (signals > 1 || !any)
        ExitInterruptedFromSignal();
    for (auto& slot : g_updaters)
        if (Updater* updater = slot.load())
            updater->RequestStop();
}

void Install(const std::vector<Updater*>& updaters)
{
    static_assert(std::atomic<Updater*>::is_always_lock_free && std::atomic<int>::is_always_lock_free);
    if (updaters.size() > InterruptGuard::kMaxRuns)
        throw std::length_error("more runs than a signal can stop");
    g_signals = 0;
    for (size_t i = 0; i < g_updaters.size(); ++i)
        g_updaters[i] = i < updaters.size() ? updaters[i] : nullptr;
}

void Forget()
{
    for (auto& slot : g_updaters)
        slot = nullptr;
}

std::vector<Updater*> OneOrNone(Updater* updater)
{
    return updater ? std::vector<Updater*>{updater} : std::vector<Updater*>{};
}

} // namespace

InterruptGuard::InterruptGuard(Updater* updater) : InterruptGuard(OneOrNone(updater)) {}

#ifdef _WIN32

// The console's Ctrl+C ends the process there; the directory is removed at exit.
InterruptGuard::InterruptGuard(const std::vector<Updater*>& updaters) { Install(updaters); }
InterruptGuard::~InterruptGuard() { Forget(); }

#else

namespace {

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

} // namespace

InterruptGuard::InterruptGuard(const std::vector<Updater*>& updaters)
{
    Install(updaters);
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
    Forget();
}

#endif

bool InterruptGuard::Requested() { return g_signals > 0; }

} // namespace tavro
