#pragma once
// Serves virtual instruments on Windows as named pipes, one per instrument,
// with a marker file "<serial>.pipe" in the folder naming each pipe
// (docs/virtual-device-protocol.md); the frames, claims and timing are
// VirtualServer's, as on Unix. One thread runs the loop; RequestStop and
// RequestDump may come from any thread, such as the console's control
// handler. Windows has no SIGUSR1: a file "tavro-sim.dump" put in the folder
// asks for a dump, "tavro-sim.stop" for the end; the server removes the file
// and does what it asks.

#include "sim/VirtualServer.h"
#include "usb/NamedPipe.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavro::sim {

class PipeServer final : public VirtualServer {
public:
    // Creates one pipe and its marker per instrument; throws std::runtime_error
    // with the reason when one cannot be created, also when another tavro-sim
    // serves the same folder. A leftover marker is replaced.
    PipeServer(std::filesystem::path directory, std::vector<std::unique_ptr<Instrument>> instruments, Clock& clock);
    // Closes every pipe and removes the markers: an unplug for the clients.
    ~PipeServer() override;

    // Serves until RequestStop.
    void Run();

    static constexpr const char* kDumpRequestFile = "tavro-sim.dump";
    static constexpr const char* kStopRequestFile = "tavro-sim.stop";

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
    struct Connection final : Link {
        std::unique_ptr<Pending> io;
        uint8_t chunk[4096];
    };
    struct Endpoint {
        std::wstring pipeName;
        std::unique_ptr<Pending> listener;  // the instance waiting for the next client
    };

    void OpenEndpoint(size_t index, const std::string& fileName) override;
    void CloseEndpoint(size_t index) override;
    void Send(Link& link, const uint8_t* data, size_t size) override;
    void Wake() override;

    std::unique_ptr<Pending> Listen(const std::wstring& pipeName, bool first, std::string* error);
    void Accept(size_t index);
    void StartRead(Connection& connection);
    void FinishRead(Connection& connection);
    void CheckControlFiles();

    std::vector<Endpoint> m_endpoints;  // by instrument
    UniqueHandle m_wake;
    uint64_t m_controlCheckedMs = 0;
};

} // namespace tavro::sim
