#pragma once
// What tavro-sim's servers share, whatever carries the frames
// (docs/virtual-device-protocol.md): the instruments and their files in one
// folder, who holds each, the hello, claim and report frames, and the
// wall-time delivery of replies, each queued reply going out when it is due.
// SocketServer (Unix-domain sockets) and PipeServer (Windows named pipes)
// add the I/O: they make and close each instrument's socket or pipe, accept
// clients, move bytes and run the loop on one thread. The Request* calls and
// Unplug may come from any thread; on Unix, Request* also from a signal handler.

#include "common/Clock.h"
#include "sim/Instrument.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavro::sim {

class VirtualServer {
public:
    virtual ~VirtualServer() = default;
    VirtualServer(const VirtualServer&) = delete;
    VirtualServer& operator=(const VirtualServer&) = delete;

    // Ask the loop to end, or to call m_onDump on its next turn. Lock-free,
    // so a signal handler may call them.
    void RequestStop();
    void RequestDump();
    // Called on the loop's thread after RequestDump, with the instruments locked.
    std::function<void()> m_onDump;

    // Unplugs one instrument: its file disappears and its client sees the link fail.
    void Unplug(size_t index);

    // A bench scripted while the loop runs: an instrument is plugged into its
    // port (InstrumentOptions::port, which no live instrument may hold), or
    // the one at a port is pulled out. Any thread; the loop does it on its
    // next turn and tells m_onPlug what became of it.
    void RequestArrival(std::unique_ptr<Instrument> instrument);
    void RequestLeave(const std::string& port);
    // Called on the loop's thread: "serving PATH", "gone PATH", or why a
    // request could not be done ("no instrument at port P").
    std::function<void(const std::string& what)> m_onPlug;
    // True once an unplugged instrument's file is gone and its clients'
    // connections are closed, so that their transfers fail from then on;
    // Unplug only asks the loop to do it.
    bool Gone(size_t index) const;

    size_t Count() const { return m_served.size(); }
    // The instrument's file in the folder: its socket, or its pipe's marker.
    const std::filesystem::path& SocketPath(size_t index) const { return m_served.at(index).path; }
    // Runs `f` on an instrument while the loop keeps its hands off it.
    template <typename F>
    auto With(size_t index, F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(*m_served.at(index).instrument);
    }
    std::vector<Instrument*> Instruments();

    // How a transport names its files and which serial numbers fit in them.
    struct Naming {
        const char* suffix;        // of each instrument's file
        const char* forbidden;     // characters no serial number may hold
        const char* what;          // "socket" or "pipe", for messages
        const char* folder;        // what the folder is called in messages
    };

protected:
    // One client's connection; each transport's own connection adds its handles.
    struct Link {
        virtual ~Link() = default;
        size_t instrument = 0;
        std::vector<uint8_t> inbox;  // bytes not yet a whole frame
        bool closed = false;
    };
    struct Served {
        std::unique_ptr<Instrument> instrument;
        std::filesystem::path path;
        bool open = false;      // its socket or pipe still takes clients
        Link* owner = nullptr;  // the client that claimed it
        uint64_t linkFreeMs = 0;  // when the link takes the next host report
    };

    // Creates the folder; throws std::runtime_error when it cannot.
    VirtualServer(std::filesystem::path directory, Clock& clock, const Naming& naming);

    // Checks each instrument's serial number and file, then has the transport
    // make its socket or pipe (OpenEndpoint); throws std::runtime_error with
    // the reason, after removing the files made so far.
    void Serve(std::vector<std::unique_ptr<Instrument>> instruments);
    // Serves one more instrument; throws std::runtime_error with the reason,
    // leaving the others as they were.
    const std::filesystem::path& AddServed(std::unique_ptr<Instrument> instrument);
    // Drops every connection and closes every instrument's socket or pipe:
    // an unplug for the clients. For the transport's destructor.
    void CloseAll();

    // The transport's part. OpenEndpoint makes the instrument's socket or pipe
    // at m_served[index] (path set, not yet open; fileName is its file's name
    // without the suffix) or throws; CloseEndpoint
    // closes it and removes its file; Send queues or writes bytes to a client,
    // marking it closed when it cannot take them; Wake ends the loop's wait.
    virtual void OpenEndpoint(size_t index, const std::string& fileName) = 0;
    virtual void CloseEndpoint(size_t index) = 0;
    virtual void Send(Link& link, const uint8_t* data, size_t size) = 0;
    virtual void Wake() = 0;

    uint64_t Now();
    // Milliseconds until the next reply is due, 0 for now, -1 for none.
    int NextTimeoutMs();
    // A new client of the instrument: it joins the connections and gets the hello.
    void Greet(std::unique_ptr<Link> link, size_t index);
    // Handles each whole frame in the client's inbox.
    void ConsumeFrames(Link& link);
    // Calls m_onDump when a dump was asked for.
    void DumpIfRequested();
    // After each turn: due replies go out, vanished instruments close, closed
    // connections go.
    void Upkeep();

    std::filesystem::path m_directory;
    Naming m_naming;
    Clock& m_clock;
    uint64_t m_startMs;
    std::vector<Served> m_served;
    std::vector<std::unique_ptr<Link>> m_links;
    Link* m_talker = nullptr;  // the client whose report came last
    std::mutex m_mutex;
    // Set from other threads and from signal handlers: lock-free atomics are safe for both.
    static_assert(std::atomic<bool>::is_always_lock_free);
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_dumpRequested{false};

private:
    void OnFrame(Link& link, const uint8_t* frame);
    void DeliverDueReports();
    void RemoveVanished();
    void DropClosedConnections();
    void NoteGone();
    // The arrivals and departures asked for, done on the loop's thread.
    void ApplyPlugs();

    struct Plug {
        std::unique_ptr<Instrument> arriving;  // else a departure
        std::string port;
    };
    std::mutex m_plugMutex;
    std::vector<Plug> m_plugs;  // under m_plugMutex

    mutable std::mutex m_goneMutex;
    std::vector<bool> m_gone;  // by instrument, once Gone
};

} // namespace tavro::sim
