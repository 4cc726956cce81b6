#include "app/TerminationSignals.h"

#include "update/StopGate.h"

#include <QSocketNotifier>

#include <atomic>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tavro {

#ifdef _WIN32

// The window's own close is how a Windows session ends it.
CTerminationSignals::CTerminationSignals(QObject* parent) : QObject(parent) {}
CTerminationSignals::~CTerminationSignals() = default;

#else

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

std::atomic<int> g_writeEnd{-1};
std::atomic<int> g_count{0};
int g_readEnd = -1;

extern "C" void OnTerminationSignal(int)
{
    const int fd = g_writeEnd.load();
    if (++g_count > 1 || fd < 0)
        ExitInterruptedFromSignal();
    const char byte = 1;
    (void)!::write(fd, &byte, 1);
}

} // namespace

CTerminationSignals::CTerminationSignals(QObject* parent) : QObject(parent)
{
    static_assert(std::atomic<int>::is_always_lock_free);
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return;
    g_readEnd = pair[0];
    g_writeEnd = pair[1];
    g_count = 0;
    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this]() {
        char bytes[16];
        while (::read(g_readEnd, bytes, sizeof bytes) > 0) {
        }
        emit Requested();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kSignals)
        ::sigaction(signal, &action, nullptr);
}

CTerminationSignals::~CTerminationSignals()
{
    if (!m_notifier)
        return;
    // The handlers stay: a signal that comes while the process winds down,
    // such as the second of two sent together, ends it as a second signal
    // does, with kExitInterrupted rather than the signal's own death.
    const int writeEnd = g_writeEnd.exchange(-1);
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
}

#endif

} // namespace tavro
