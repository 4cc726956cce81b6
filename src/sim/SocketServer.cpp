/*
 * Runs a one-thread loop that carries frames between Unix-domain sockets and the instruments
 * VirtualServer holds. A turn of Run either blocks on the one busy client (TalkerTurn,
 * WaitOnTalker) or polls all open sockets (Gather, then Dispatch). Bytes read go into a
 * connection's inbox and on to ConsumeFrames; answers come back through Send, which fills the
 * outbox and flushes what the socket takes. Input and Upkeep are handled under m_mutex, but the
 * waits hold no lock, so other threads can reach the instruments meanwhile. A failed connection is
 * just marked closed; Upkeep destroys it at the end of the turn.
 */
#include "sim/SocketServer.h"

#include "usb/VirtualDeviceProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro::sim {

namespace fs = std::filesystem;

namespace {

// A client that stops reading is cut off rather than allowed to grow our memory.
constexpr size_t kMaxOutbox = 1 << 20;
// How long the other sockets may wait while one client exchanges reports.
constexpr uint64_t kTalkerSliceMs = 20;

constexpr VirtualServer::Naming kSockets{vdp::kSocketSuffix, "/", "socket", "socket directory"};

} // namespace

SocketServer::SocketServer(fs::path directory, std::vector<std::unique_ptr<Instrument>> instruments, Clock& clock)
    : VirtualServer(std::move(directory), clock, kSockets)
{
    int wake[2];
    // Non-blocking at both ends: Wake must not hang on a full pipe, and the drain loop in Dispatch
    // ends when read finds the pipe empty.
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    m_wakeRead.Reset(wake[0]);
    m_wakeWrite.Reset(wake[1]);
    // Called here and not in the base constructor, because Serve calls the virtual OpenEndpoint,
    // which reaches this class only once the base is built. The pipe comes first so that its
    // failure leaves no sockets behind.
    Serve(std::move(instruments));
}

// CloseAll needs this class's CloseEndpoint and m_listeners, both out of reach by the time the
// base destructor runs.
SocketServer::~SocketServer() { CloseAll(); }

// Replaces a leftover socket of a tavro-sim that ended without cleaning up;
// refuses to take over one that is still served.
void SocketServer::OpenEndpoint(size_t index, const std::string&)
{
    const fs::path& path = m_served[index].path;
    std::error_code ec;
    // Looks at the name itself without following a symbolic link, so a link to a socket is refused
    // like any other file that is not a socket.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (!ec && fs::exists(status)) {
        if (!fs::is_socket(status))
            throw std::runtime_error("not a socket, refusing to replace it: " + path.string());
        if (ConnectUnix(path))
            throw std::runtime_error("already served by another tavro-sim: " + path.string());
        fs::remove(path, ec);
    }
    std::string error;
    UniqueFd listener = ListenUnix(path, &error);
    if (!listener)
        throw std::runtime_error(error);
    // Grows in step with m_served, whose new entry AddServed has already pushed; existing
    // listeners keep their index.
    m_listeners.resize(m_served.size());
    m_listeners[index] = std::move(listener);
}

void SocketServer::CloseEndpoint(size_t index)
{
    m_listeners[index].Reset();
    std::error_code ec;
    fs::remove(m_served[index].path, ec);
}

void SocketServer::Wake()
{
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by ignoring the error.
    [[maybe_unused]] const ssize_t n = write(m_wakeWrite.Get(), &byte, 1);
}

void SocketServer::Run()
{
    PollSet set;
    uint64_t lastPollMs = Now();
    while (!m_stopRequested) {
        if (TalkerTurn(lastPollMs))
            continue;
        lastPollMs = Now();
        const int timeout = Gather(set);
        // After a signal (EINTR) the turn goes on: revents are still the zeros Gather wrote, so
        // Dispatch finds no input but still does the dump check and Upkeep.
        if (poll(set.fds.data(), set.fds.size(), timeout) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));
        Dispatch(set);
    }
}

bool SocketServer::TalkerTurn(uint64_t lastPollMs)
{
    // While a client exchanges reports, wait on its socket alone: one
    // blocking read costs less than a poll over every socket. The others
    // are looked at again within kTalkerSliceMs.
    std::optional<uint64_t> talkerWait;
    {
        std::lock_guard lock(m_mutex);
        const int timeout = NextTimeoutMs();
        // A blocking read cannot flush an outbox, answer a dump or send a reply already due, so
        // those cases go to the poll. Otherwise the wait ends with the next reply: due in 5 ms
        // gives 5, due in 300 ms or none pending gives 20. It is at least 1, which matters because
        // a zero SO_RCVTIMEO means waiting for ever.
        if (m_talker && Talker().outbox.empty() && !m_dumpRequested && timeout != 0 &&
            Now() - lastPollMs < kTalkerSliceMs)
            talkerWait = timeout < 0 ? kTalkerSliceMs : std::min<uint64_t>(timeout, kTalkerSliceMs);
    }
    return talkerWait && WaitOnTalker(*talkerWait);
}

int SocketServer::Gather(PollSet& set)
{
    set.fds.clear();
    set.listenerOf.clear();
    set.connectionOf.clear();
    std::lock_guard lock(m_mutex);
    set.fds.push_back({m_wakeRead.Get(), POLLIN, 0});
    for (size_t i = 0; i < m_served.size(); ++i)
        if (m_served[i].open) {
            set.fds.push_back({m_listeners[i].Get(), POLLIN, 0});
            set.listenerOf.push_back(i);
        }
    for (auto& link : m_links) {
        auto& connection = static_cast<Connection&>(*link);
        // POLLOUT is asked for only with bytes waiting; an idle socket is nearly always writable
        // and would end every poll at once.
        const short events = static_cast<short>(POLLIN | (connection.outbox.empty() ? 0 : POLLOUT));
        set.fds.push_back({connection.fd.Get(), events, 0});
        set.connectionOf.push_back(&connection);
    }
    return NextTimeoutMs();
}

// The Connection pointers from Gather are still good here: links are destroyed on this same
// thread, in Upkeep, which therefore comes last. The pipe is drained before the requests are
// looked at, so one made after the drain leaves a byte that ends the next poll.
void SocketServer::Dispatch(const PollSet& set)
{
    std::lock_guard lock(m_mutex);
    if (set.fds[0].revents) {
        char drain[64];
        while (read(m_wakeRead.Get(), drain, sizeof drain) > 0) {
        }
    }
    DumpIfRequested();
    for (size_t i = 0; i < set.listenerOf.size(); ++i)
        if (set.fds[1 + i].revents & POLLIN)
            Accept(set.listenerOf[i]);
    // Entries follow Gather's order: with two open listeners, fds[1] and fds[2] are theirs and the
    // connections start at fds[3].
    const size_t firstConnection = 1 + set.listenerOf.size();
    for (size_t i = 0; i < set.connectionOf.size(); ++i) {
        const short revents = set.fds[firstConnection + i].revents;
        Connection& connection = *set.connectionOf[i];
        if (revents & (POLLIN | POLLHUP | POLLERR))
            Receive(connection);
        if ((revents & POLLOUT) && !connection.closed)
            Flush(connection);
    }
    Upkeep();
}

void SocketServer::Accept(size_t index)
{
    for (;;) {
        // The loop ends when accept4 fails, so it relies on a listener that does not block. The
        // new socket itself is left blocking for WaitOnTalker; the other reads and writes pass
        // MSG_DONTWAIT instead.
        UniqueFd fd(accept4(m_listeners[index].Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd)
            return;
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        Greet(std::move(connection), index);
    }
}

void SocketServer::Receive(Connection& connection)
{
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = recv(connection.fd.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            connection.inbox.insert(connection.inbox.end(), chunk, chunk + n);
            // A full buffer may have left more behind; otherwise poll tells us
            // when there is more, which saves a call per report.
            if (static_cast<size_t>(n) == sizeof chunk)
                continue;
            break;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
            connection.closed = true;
        break;
    }
    ConsumeFrames(connection);
}

bool SocketServer::WaitOnTalker(uint64_t waitMs)
{
    Connection& connection = Talker();
    // The time-out stays on the socket, so the extra system call is made only when the wait
    // changes; 20 ms becomes {0 s, 20000 us}.
    if (connection.receiveTimeoutMs != waitMs) {
        const timeval tv{static_cast<time_t>(waitMs / 1000), static_cast<suseconds_t>((waitMs % 1000) * 1000)};
        if (setsockopt(connection.fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return false;
        connection.receiveTimeoutMs = waitMs;
    }
    uint8_t chunk[4096];
    // Blocks without m_mutex. The connection cannot disappear meanwhile, since this thread is the
    // one that drops links.
    const ssize_t n = recv(connection.fd.Get(), chunk, sizeof chunk, 0);
    // Taken before locking: nothing promises that the lock leaves errno alone.
    const int error = n < 0 ? errno : 0;
    std::lock_guard lock(m_mutex);
    if (n > 0) {
        connection.inbox.insert(connection.inbox.end(), chunk, chunk + n);
        ConsumeFrames(connection);
    } else if (n == 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR)) {
        connection.closed = true;
    } else if (error != EINTR) {
        m_talker = nullptr;  // the client went quiet: back to watching everything
    }
    Upkeep();
    return true;
}

void SocketServer::Send(Link& link, const uint8_t* data, size_t size)
{
    auto& connection = static_cast<Connection&>(link);
    connection.outbox.insert(connection.outbox.end(), data, data + size);
    Flush(connection);
}

void SocketServer::Flush(Connection& connection)
{
    size_t sent = 0;
    while (sent < connection.outbox.size()) {
        const ssize_t n = send(connection.fd.Get(), connection.outbox.data() + sent, connection.outbox.size() - sent,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        connection.closed = true;
        break;
    }
    // Keeps the unsent rest in order for the next POLLOUT. The limit is checked after sending, so
    // it counts only what the socket would not take.
    connection.outbox.erase(connection.outbox.begin(), connection.outbox.begin() + static_cast<std::ptrdiff_t>(sent));
    if (connection.outbox.size() > kMaxOutbox)
        connection.closed = true;
}

} // namespace tavro::sim
