#pragma once
// Serves virtual instruments as Unix-domain sockets in one directory
// (docs/virtual-device-protocol.md); the frames, claims and timing are
// VirtualServer's. One thread runs the loop; RequestStop and RequestDump may
// come from any thread or from a signal handler.

#include "sim/VirtualServer.h"
#include "usb/UnixSocket.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include <poll.h>

namespace tavro::sim {

class SocketServer final : public VirtualServer {
public:
    // Creates one socket per instrument, "<serial>.sock"; throws
    // std::runtime_error with the reason when one cannot be created. A leftover
    // socket that refuses connections is replaced; a live one is an error.
    SocketServer(std::filesystem::path directory, std::vector<std::unique_ptr<Instrument>> instruments,
                 Clock& clock);
    // Closes every connection and removes the sockets: an unplug for the clients.
    ~SocketServer() override;

    // Serves until RequestStop.
    void Run();

private:
    struct Connection final : Link {
        UniqueFd fd;
        std::vector<uint8_t> outbox;
        uint64_t receiveTimeoutMs = 0;  // as set on the socket; 0 = never set
    };

    void OpenEndpoint(size_t index, const std::string& name) override;
    void CloseEndpoint(size_t index) override;
    void Send(Link& link, const uint8_t* data, size_t size) override;
    void Wake() override;

    void Accept(size_t index);
    void Receive(Connection& connection);
    // One blocking read on the talker's socket, then the usual upkeep; false
    // when the socket cannot wait that way.
    bool WaitOnTalker(uint64_t waitMs);
    void Flush(Connection& connection);
    // What one turn polls: the wake pipe first, then the open listeners and
    // the connections, with what each entry stands for.
    struct PollSet {
        std::vector<pollfd> fds;
        std::vector<size_t> listenerOf;       // listener entry -> served index
        std::vector<Connection*> connectionOf;  // connection entry -> connection
    };
    // While a client exchanges reports, a blocking read on its socket alone;
    // true when that served the turn.
    bool TalkerTurn(uint64_t lastPollMs);
    // Fills `set` and returns the poll's time-out.
    int Gather(PollSet& set);
    // Answers what the poll found.
    void Dispatch(const PollSet& set);
    // Every link of this server is one of its connections.
    Connection& Talker() { return static_cast<Connection&>(*m_talker); }

    std::vector<UniqueFd> m_listeners;  // by instrument
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
};

} // namespace tavro::sim
