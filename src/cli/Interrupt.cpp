#include "cli/Interrupt.h"

#include "update/Updater.h"

#include <array>
#include <atomic>
#include <csignal>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace tavro {

namespace {

// Lock-free atomics: safe in a signal handler, and whichever thread the
// signal lands on, the others see it. A run's slot is null when there is none.
std::array<std::atomic<Updater*>, InterruptGuard::kMaxRuns> g_updaters{};
std::atomic<int> g_signals{0};
// What a signal says when there is no run to stop.
std::atomic<const char*> g_nothingToStop{kInterruptedMessage};
// The station's stops: the first signal stops nothing.
std::atomic<bool> g_station{false};

extern "C" void OnInterrupt(int)
{
    const int signals = ++g_signals;
    const int stops = g_station ? signals - 1 : signals;
    if (stops == 0)
        return;
    bool any = false;
    for (const auto& slot : g_updaters)
        any = any || slot.load() != nullptr;
    if (!any)
        ExitInterruptedFromSignal(g_nothingToStop.load());
    if (stops > 1)
        ExitInterruptedFromSignal();
    for (auto& slot : g_updaters)
        if (Updater* updater = slot.load())
            updater->RequestStop();
}

void Install(const std::vector<Updater*>& updaters, const char* nothingToStop)
{
    static_assert(std::atomic<Updater*>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free);
    if (updaters.size() > InterruptGuard::kMaxRuns)
        throw std::length_error("more runs than a signal can stop");
    g_signals = 0;
    g_station = false;
    g_nothingToStop = nothingToStop;
    for (size_t i = 0; i < g_updaters.size(); ++i)
        g_updaters[i] = i < updaters.size() ? updaters[i] : nullptr;
}

void Forget()
{
    g_station = false;
    for (auto& slot : g_updaters)
        slot = nullptr;
}

std::vector<Updater*> OneOrNone(Updater* updater)
{
    return updater ? std::vector<Updater*>{updater} : std::vector<Updater*>{};
}

} // namespace

InterruptGuard::InterruptGuard(Updater* updater, const char* nothingToStop)
    : InterruptGuard(OneOrNone(updater), nothingToStop)
{
}

#ifdef _WIN32

namespace {

// Set while no guard is installed: a handler that closes the console waits
// for the runs to tell their instruments, up to the time Windows gives it.
HANDLE g_runsOver = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        OnInterrupt(0);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        // Windows ends the process once this returns, and at the latest
        // after five seconds: the stopped runs get most of them.
        do
            OnInterrupt(0);
        while (g_station && g_signals < 2);
        WaitForSingleObject(g_runsOver, 4000);
        ExitInterruptedFromSignal();
    default:
        return FALSE;
    }
}

} // namespace

InterruptGuard::InterruptGuard(const std::vector<Updater*>& updaters, const char* nothingToStop)
{
    Install(updaters, nothingToStop);
    if (!g_runsOver)
        g_runsOver = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_runsOver);
    // A program started in a process group of its own begins with Ctrl+C
    // ignored; the command line wants it, as a user presses it to stop.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

InterruptGuard::~InterruptGuard()
{
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    Forget();
    SetEvent(g_runsOver);
}

#else

namespace {

struct sigaction g_previousInt;
struct sigaction g_previousTerm;

} // namespace

InterruptGuard::InterruptGuard(const std::vector<Updater*>& updaters, const char* nothingToStop)
{
    Install(updaters, nothingToStop);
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

InterruptGuard::InterruptGuard(StationStops) : InterruptGuard(std::vector<Updater*>{}) { g_station = true; }

void InterruptGuard::Attach(Updater* updater)
{
    for (auto& slot : g_updaters)
        if (slot.load() == nullptr) {
            slot = updater;
            // A stop asked for before the run joined reaches it too.
            if (g_signals > (g_station ? 1 : 0))
                updater->RequestStop();
            return;
        }
    throw std::length_error("more runs than a signal can stop");
}

void InterruptGuard::Detach(Updater* updater)
{
    for (auto& slot : g_updaters)
        if (slot.load() == updater)
            slot = nullptr;
}

void InterruptGuard::SetNothingToStop(const char* message) { g_nothingToStop = message; }

bool InterruptGuard::Requested() { return g_signals > 0; }

int InterruptGuard::Signals() { return g_signals; }

#ifdef _WIN32

void KeepGoingWhenOutputIsLost() {}

#else

namespace {

// Set up before the handlers go in, so that they only read.
int g_nullDevice = -1;
bool g_wasTerminal[3] = {false, false, false};

extern "C" void OnHangUp(int)
{
    const int saved = errno;
    for (int fd = 0; fd < 3; ++fd)
        if (g_wasTerminal[fd])
            ::dup2(g_nullDevice, fd);
    errno = saved;
}

// The write that raised the signal still fails (EPIPE); every later one
// reaches the null device.
extern "C" void OnBrokenPipe(int)
{
    const int saved = errno;
    for (int fd = 1; fd < 3; ++fd) {
        pollfd probe{fd, 0, 0};
        if (::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLERR | POLLHUP)) != 0)
            ::dup2(g_nullDevice, fd);
    }
    errno = saved;
}

} // namespace

void KeepGoingWhenOutputIsLost()
{
    g_nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = 0; fd < 3; ++fd)
        g_wasTerminal[fd] = ::isatty(fd) == 1;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Without a null device to turn to, the writes fail instead, which the
    // streams take as well.
    action.sa_handler = g_nullDevice < 0 ? SIG_IGN : OnHangUp;
    ::sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = g_nullDevice < 0 ? SIG_IGN : OnBrokenPipe;
    ::sigaction(SIGPIPE, &action, nullptr);
}

#endif

} // namespace tavro
