#pragma once
// Serves virtual instruments on Windows as named pipes, one per instrument,
// with a marker file "<serial>.pipe" in the folder naming each pipe
// (docs/virtual-device-protocol.md). The frames, the claims and the wall-time
// delivery of replies are those of SocketServer on Unix. One thread runs the
// loop; RequestStop and RequestDump may come from any thread, such as the
// console's control handler. Windows has no SIGUSR1: a file "tavro-sim.dump"
// put in the folder asks for a dump, "tavro-sim.stop" for the end; the
// server removes the file and does what it asks.

#include "common/Clock.h"
#include "sim/Instrument.h"
#include "usb/NamedPipe.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavro::sim {

class PipeServer {
public:
    // Creates one pipe and its marker per instrument; throws std::runtime_error
    // with the reason when one cannot be created, also when another tavro-sim
    // serves the same folder. A leftover marker is replaced.
    PipeServer(std::filesystem::path directory, std::vector<std::unique_ptr<Instrument>> instruments, Clock& clock);
    // Closes every pipe and removes the markers: an unplug for the clients.
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Serves until RequestStop.
    void Run();
    void RequestStop();
    void RequestDump();
    // Called on the loop's thread after RequestDump.
    std::function<void()> m_onDump;

    static constexpr const char* kDumpRequestFile = "tavro-sim.dump";
    static constexpr const char* kStopRequestFile = "tavro-sim.stop";

    size_t Count() const { return m_served.size(); }
    const std::filesystem::path& SocketPath(size_t index) const { return m_served.at(index).markerPath; }
    std::vector<Instrument*> Instruments();

private:
    // A pipe instance with a pending overlapped operation (connect or read).
    struct Pending {
        Pending() = default;
        // Waits for a pending operation to end: it writes into memory we own.
        ~Pending();
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        UniqueHandle pipe;
        UniqueHandle event;
        OVERLAPPED overlapped{};
        bool busy = false;
    };
    struct Connection {
        std::unique_ptr<Pending> io;
        size_t instrument = 0;
        uint8_t chunk[4096];
        std::vector<uint8_t> inbox;
        bool closed = false;
    };
    struct Served {
        std::unique_ptr<Instrument> instrument;
        std::filesystem::path markerPath;
        std::wstring pipeName;
        std::unique_ptr<Pending> listener;  // the instance waiting for the next client
        Connection* owner = nullptr;        // the client that claimed it
    };

    uint64_t Now();
    std::unique_ptr<Pending> Listen(const std::wstring& pipeName, bool first, std::string* error);
    void Accept(size_t index);
    void StartRead(Connection& connection);
    void FinishRead(Connection& connection);
    void OnFrame(Connection& connection, const uint8_t* frame);
    void Send(Connection& connection, const uint8_t* data, size_t size);
    void DeliverDueReports();
    void RemoveVanished();
    void DropClosedConnections();
    int NextTimeoutMs();
    void CheckControlFiles();

    std::filesystem::path m_directory;
    Clock& m_clock;
    uint64_t m_startMs;
    std::vector<Served> m_served;
    std::vector<std::unique_ptr<Connection>> m_connections;
    UniqueHandle m_wake;
    std::mutex m_mutex;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_dumpRequested{false};
    uint64_t m_controlCheckedMs = 0;
};

} // namespace tavro::sim
