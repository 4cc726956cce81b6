#include "sim/SocketServer.h"

#include "usb/VirtualDeviceProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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

void CheckSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > vdp::kMaxSerialLength || serial == "." || serial == ".." ||
        serial.find('/') != std::string::npos)
        throw std::runtime_error("unusable serial number for a socket name: \"" + serial + "\"");
}

// Replaces a leftover socket of a tavro-sim that ended without cleaning up;
// refuses to take over one that is still served.
void ClaimSocketPath(const fs::path& path)
{
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status))
        return;
    if (!fs::is_socket(status))
        throw std::runtime_error("not a socket, refusing to replace it: " + path.string());
    if (ConnectUnix(path))
        throw std::runtime_error("already served by another tavro-sim: " + path.string());
    fs::remove(path, ec);
}

} // namespace

SocketServer::SocketServer(fs::path directory, std::vector<std::unique_ptr<Instrument>> instruments, Clock& clock)
    : m_directory(std::move(directory)), m_clock(clock), m_startMs(clock.NowMs())
{
    std::error_code ec;
    fs::create_directories(m_directory, ec);
    if (!fs::is_directory(m_directory, ec))
        throw std::runtime_error("cannot create the socket directory " + m_directory.string());
    int wake[2];
    if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot create a pipe: ") + std::strerror(errno));
    m_wakeRead.Reset(wake[0]);
    m_wakeWrite.Reset(wake[1]);

    try {
        for (auto& instrument : instruments) {
            const std::string& serial = instrument->Options().serialNumber;
            CheckSerial(serial);
            const fs::path path = m_directory / (serial + vdp::kSocketSuffix);
            for (const Served& other : m_served)
                if (other.socketPath == path)
                    throw std::runtime_error("two instruments with the serial number \"" + serial + "\"");
            ClaimSocketPath(path);
            std::string error;
            UniqueFd listener = ListenUnix(path, &error);
            if (!listener)
                throw std::runtime_error(error);
            m_served.push_back({std::move(instrument), path, std::move(listener), nullptr});
        }
    } catch (...) {
        for (const Served& served : m_served)
            fs::remove(served.socketPath, ec);
        throw;
    }
}

SocketServer::~SocketServer()
{
    m_connections.clear();
    std::error_code ec;
    for (Served& served : m_served)
        if (served.listener) {
            served.listener.Reset();
            fs::remove(served.socketPath, ec);
        }
}

std::vector<Instrument*> SocketServer::Instruments()
{
    std::vector<Instrument*> out;
    for (Served& served : m_served)
        out.push_back(served.instrument.get());
    return out;
}

uint64_t SocketServer::Now() { return m_clock.NowMs() - m_startMs; }

void SocketServer::Wake()
{
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by ignoring the error.
    [[maybe_unused]] const ssize_t n = write(m_wakeWrite.Get(), &byte, 1);
}

void SocketServer::RequestStop()
{
    m_stopRequested = true;
    Wake();
}

void SocketServer::RequestDump()
{
    m_dumpRequested = true;
    Wake();
}

void SocketServer::Unplug(size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        m_served.at(index).instrument->Vanish();
    }
    Wake();
}

void SocketServer::Run()
{
    std::vector<pollfd> fds;
    std::vector<size_t> listenerOf;       // fds index -> served index
    std::vector<Connection*> connectionOf;  // fds index -> connection
    uint64_t lastPollMs = Now();
    while (!m_stopRequested) {
        // While a client exchanges reports, wait on its socket alone: one
        // blocking read costs less than a poll over every socket. The others
        // are looked at again within kTalkerSliceMs.
        std::optional<uint64_t> talkerWait;
        {
            std::lock_guard lock(m_mutex);
            const int timeout = NextTimeoutMs();
            if (m_talker && m_talker->outbox.empty() && !m_dumpRequested && timeout != 0 &&
                Now() - lastPollMs < kTalkerSliceMs)
                talkerWait = timeout < 0 ? kTalkerSliceMs : std::min<uint64_t>(timeout, kTalkerSliceMs);
        }
        if (talkerWait && WaitOnTalker(*talkerWait))
            continue;
        lastPollMs = Now();
        fds.clear();
        listenerOf.clear();
        connectionOf.clear();
        int timeout;
        {
            std::lock_guard lock(m_mutex);
            fds.push_back({m_wakeRead.Get(), POLLIN, 0});
            for (size_t i = 0; i < m_served.size(); ++i)
                if (m_served[i].listener) {
                    fds.push_back({m_served[i].listener.Get(), POLLIN, 0});
                    listenerOf.push_back(i);
                }
            for (auto& connection : m_connections) {
                const short events = static_cast<short>(POLLIN | (connection->outbox.empty() ? 0 : POLLOUT));
                fds.push_back({connection->fd.Get(), events, 0});
                connectionOf.push_back(connection.get());
            }
            timeout = NextTimeoutMs();
        }
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            throw std::runtime_error(std::string("poll failed: ") + std::strerror(errno));

        std::lock_guard lock(m_mutex);
        if (fds[0].revents) {
            char drain[64];
            while (read(m_wakeRead.Get(), drain, sizeof drain) > 0) {
            }
        }
        if (m_dumpRequested) {
            m_dumpRequested = false;
            if (m_onDump)
                m_onDump();
        }
        for (size_t i = 0; i < listenerOf.size(); ++i)
            if (fds[1 + i].revents & POLLIN)
                Accept(listenerOf[i]);
        const size_t firstConnection = 1 + listenerOf.size();
        for (size_t i = 0; i < connectionOf.size(); ++i) {
            const short revents = fds[firstConnection + i].revents;
            Connection& connection = *connectionOf[i];
            if (revents & (POLLIN | POLLHUP | POLLERR))
                Receive(connection);
            if ((revents & POLLOUT) && !connection.closed)
                Flush(connection);
        }
        DeliverDueReports();
        RemoveVanished();
        DropClosedConnections();
    }
}

int SocketServer::NextTimeoutMs()
{
    std::optional<uint64_t> next;
    for (const Served& served : m_served)
        if (const auto t = served.instrument->NextReportTime())
            next = next ? std::min(*next, *t) : *t;
    if (!next)
        return -1;
    const uint64_t now = Now();
    return *next <= now ? 0 : static_cast<int>(std::min<uint64_t>(*next - now, 60000));
}

void SocketServer::Accept(size_t index)
{
    Served& served = m_served[index];
    for (;;) {
        UniqueFd fd(accept4(served.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd)
            return;
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        connection->instrument = index;
        const InstrumentOptions& o = served.instrument->Options();
        const vdp::Hello hello = vdp::EncodeHello(
            {o.vendorId, o.productId, static_cast<uint16_t>(served.owner ? vdp::kFlagInUse : 0), o.serialNumber});
        Send(*connection, hello.data(), hello.size());
        m_connections.push_back(std::move(connection));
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

void SocketServer::ConsumeFrames(Connection& connection)
{
    size_t used = 0;
    while (!connection.closed && connection.inbox.size() - used >= vdp::kFrameSize) {
        OnFrame(connection, connection.inbox.data() + used);
        used += vdp::kFrameSize;
    }
    connection.inbox.erase(connection.inbox.begin(), connection.inbox.begin() + static_cast<std::ptrdiff_t>(used));
}

bool SocketServer::WaitOnTalker(uint64_t waitMs)
{
    Connection& connection = *m_talker;
    if (connection.receiveTimeoutMs != waitMs) {
        const timeval tv{static_cast<time_t>(waitMs / 1000), static_cast<suseconds_t>((waitMs % 1000) * 1000)};
        if (setsockopt(connection.fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return false;
        connection.receiveTimeoutMs = waitMs;
    }
    uint8_t chunk[4096];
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
    DeliverDueReports();
    RemoveVanished();
    DropClosedConnections();
    return true;
}

void SocketServer::OnFrame(Connection& connection, const uint8_t* frame)
{
    Served& served = m_served[connection.instrument];
    if (served.instrument->Vanished())
        return;
    switch (frame[0]) {
    case vdp::kClaim: {
        const bool granted = !served.owner || served.owner == &connection;
        if (granted)
            served.owner = &connection;
        const vdp::Frame answer = vdp::MakeFrame(granted ? vdp::kClaimed : vdp::kBusy);
        Send(connection, answer.data(), answer.size());
        break;
    }
    case vdp::kReport:
        if (served.owner == &connection) {
            m_talker = &connection;
            vdp::Frame copy;
            std::copy_n(frame, vdp::kFrameSize, copy.begin());
            served.instrument->HostReport(vdp::ReportOf(copy), Now());
        }
        break;
    default:
        break;  // unknown frames are ignored, so newer clients can probe
    }
}

void SocketServer::Send(Connection& connection, const uint8_t* data, size_t size)
{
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
    connection.outbox.erase(connection.outbox.begin(), connection.outbox.begin() + static_cast<std::ptrdiff_t>(sent));
    if (connection.outbox.size() > kMaxOutbox)
        connection.closed = true;
}

void SocketServer::DeliverDueReports()
{
    const uint64_t now = Now();
    for (Served& served : m_served) {
        Instrument& instrument = *served.instrument;
        while (!instrument.Vanished()) {
            const auto ready = instrument.NextReportTime();
            if (!ready || *ready > now)
                break;
            const Report report = instrument.PopReport();
            // With nobody holding the instrument its reports have nowhere to go.
            if (served.owner && !served.owner->closed) {
                const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
                Send(*served.owner, frame.data(), frame.size());
            }
        }
    }
}

void SocketServer::RemoveVanished()
{
    std::error_code ec;
    for (size_t i = 0; i < m_served.size(); ++i) {
        Served& served = m_served[i];
        if (!served.instrument->Vanished() || !served.listener)
            continue;
        served.listener.Reset();
        fs::remove(served.socketPath, ec);
        served.owner = nullptr;
        for (auto& connection : m_connections)
            if (connection->instrument == i)
                connection->closed = true;
    }
}

void SocketServer::DropClosedConnections()
{
    for (Served& served : m_served)
        if (served.owner && served.owner->closed)
            served.owner = nullptr;
    if (m_talker && m_talker->closed)
        m_talker = nullptr;
    std::erase_if(m_connections, [](const std::unique_ptr<Connection>& c) { return c->closed; });
}

} // namespace tavro::sim
