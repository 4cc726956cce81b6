#pragma once
// Serves virtual instruments as Unix-domain sockets in one directory
// (docs/virtual-device-protocol.md), in wall time: each queued reply goes out
// when it is due. One thread runs the loop; the Request* calls may come from
// any thread or from a signal handler.

#include "common/Clock.h"
#include "sim/Instrument.h"
#include "usb/UnixSocket.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tavro::sim {

class SocketServer {
public:
    // Creates one socket per instrument, "<serial>.sock"; throws
    // std::runtime_error with the reason when one cannot be created. A leftover
    // socket that refuses connections is replaced; a live one is an error.
    SocketServer(std::filesystem::path directory, std::vector<std::unique_ptr<Instrument>> instruments,
                 Clock& clock);
    // Closes every connection and removes the sockets: an unplug for the clients.
    ~SocketServer();
    SocketServer(const SocketServer&) = delete;
    SocketServer& operator=(const SocketServer&) = delete;

    // Serves until RequestStop.
    void Run();
    // Both are async-signal-safe.
    void RequestStop();
    void RequestDump();
    // Called on the loop's thread after RequestDump, with the instruments locked.
    std::function<void()> m_onDump;

    // Unplugs one instrument: its socket disappears and its client sees the link fail.
    void Unplug(size_t index);

    size_t Count() const { return m_served.size(); }
    const std::filesystem::path& SocketPath(size_t index) const { return m_served.at(index).socketPath; }
    // Runs `f` on an instrument while the loop keeps its hands off it.
    template <typename F>
    auto With(size_t index, F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(*m_served.at(index).instrument);
    }
    std::vector<Instrument*> Instruments();

private:
    struct Connection {
        UniqueFd fd;
        size_t instrument = 0;
        std::vector<uint8_t> inbox;
        std::vector<uint8_t> outbox;
        bool closed = false;
        uint64_t receiveTimeoutMs = 0;  // as set on the socket; 0 = never set
    };
    struct Served {
        std::unique_ptr<Instrument> instrument;
        std::filesystem::path socketPath;
        UniqueFd listener;
        Connection* owner = nullptr;  // the client that claimed it
    };

    uint64_t Now();
    void Accept(size_t index);
    void Receive(Connection& connection);
    void ConsumeFrames(Connection& connection);
    // One blocking read on the talker's socket, then the usual upkeep; false
    // when the socket cannot wait that way.
    bool WaitOnTalker(uint64_t waitMs);
    void OnFrame(Connection& connection, const uint8_t* frame);
    void Send(Connection& connection, const uint8_t* data, size_t size);
    void Flush(Connection& connection);
    void DeliverDueReports();
    void RemoveVanished();
    void DropClosedConnections();
    int NextTimeoutMs();
    void Wake();

    std::filesystem::path m_directory;
    Clock& m_clock;
    uint64_t m_startMs;
    std::vector<Served> m_served;
    std::vector<std::unique_ptr<Connection>> m_connections;
    Connection* m_talker = nullptr;  // the client whose report came last
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    std::mutex m_mutex;
    // Set from other threads and from signal handlers: lock-free atomics are safe for both.
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_dumpRequested{false};
};

} // namespace tavro::sim
