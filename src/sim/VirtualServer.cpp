/*
 * Keeps the instruments, their clients and the claim on each, and turns frames into calls on an
 * Instrument and its reports back into frames. The transport calls Greet for a new client,
 * ConsumeFrames when bytes arrive and Upkeep to end a turn, on the loop's thread with m_mutex
 * held; answers leave through its Send. Requests from other threads first set a flag or queue a
 * plug and then call Wake, so the woken loop finds them. An instrument that has left keeps its
 * entry in m_served, because links, listeners and m_gone refer to entries by index.
 */
#include "sim/VirtualServer.h"

#include "common/NativeFile.h"
#include "usb/VirtualDeviceProtocol.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace tavro::sim {

namespace fs = std::filesystem;

VirtualServer::VirtualServer(fs::path directory, Clock& clock, const Naming& naming)
    : m_directory(std::move(directory)), m_naming(naming), m_clock(clock), m_startMs(clock.NowMs())
{
    std::error_code ec;
    fs::create_directories(m_directory, ec);
    // This test decides, not the result of create_directories, so a folder that already exists is
    // fine.
    if (!fs::is_directory(m_directory, ec))
        throw std::runtime_error(std::string("cannot create the ") + m_naming.folder + " " +
                                 native::Utf8FromPath(m_directory));
}

void VirtualServer::Serve(std::vector<std::unique_ptr<Instrument>> instruments)
{
    try {
        for (auto& instrument : instruments)
            AddServed(std::move(instrument));
    } catch (...) {
        // When a transport's constructor calls Serve, the rethrow keeps its destructor, and so
        // CloseAll, from running; the files have to go here.
        std::error_code ec;
        for (const Served& served : m_served)
            if (served.open)
                fs::remove(served.path, ec);
        throw;
    }
}

const fs::path& VirtualServer::AddServed(std::unique_ptr<Instrument> instrument)
{
    const InstrumentOptions& options = instrument->Options();
    const std::string& serial = options.serialNumber;
    if (serial.empty() || serial.size() > vdp::kMaxSerialLength || serial == "." || serial == ".." ||
        serial.find_first_of(m_naming.forbidden) != std::string::npos)
        throw std::runtime_error(std::string("unusable serial number for a ") + m_naming.what +
                                 " name: \"" + serial + "\"");
    if (options.port.find_first_of(m_naming.forbidden) != std::string::npos ||
        options.port.find('\0') != std::string::npos || (options.portInFileName && options.port.empty()))
        throw std::runtime_error(std::string("unusable port for a ") + m_naming.what + " name: \"" +
                                 options.port + "\"");
    if (!vdp::FitsHello(serial, options.port))
        throw std::runtime_error("the serial number \"" + serial + "\" and the port \"" + options.port +
                                 "\" are longer than " + std::to_string(vdp::kMaxSerialLength - 1) +
                                 " bytes together");
    // Serial "T1" at port "2-1" gives "T1@2-1" with portInFileName and "T1" without, so two
    // instruments may share a serial number only if their ports are part of the name.
    const std::string name = options.portInFileName ? serial + "@" + options.port : serial;
    const fs::path path = m_directory / native::PathFromUtf8(name + m_naming.suffix);
    // One that was served here and has left leaves the name free.
    for (const Served& other : m_served)
        if (other.open && other.path == path)
            throw std::runtime_error(options.portInFileName
                                         ? "two instruments with the serial number \"" + serial +
                                               "\" at the port \"" + options.port + "\""
                                         : "two instruments with the serial number \"" + serial + "\"");
    // The entry goes in before OpenEndpoint, which reads the path by index. It stays not open
    // until that succeeds, and a failure takes it out again.
    m_served.push_back({std::move(instrument), path, false, nullptr});
    try {
        OpenEndpoint(m_served.size() - 1, name);
    } catch (...) {
        m_served.pop_back();
        throw;
    }
    m_served.back().open = true;
    // A reference into m_served: use it before another instrument is added, which may move the
    // entries.
    return m_served.back().path;
}

void VirtualServer::RequestArrival(std::unique_ptr<Instrument> instrument)
{
    {
        std::lock_guard lock(m_plugMutex);
        // Copied before the instrument is moved into the queue, as ApplyPlugs looks at the port
        // even for an arrival.
        const std::string port = instrument->Options().port;
        m_plugs.push_back({std::move(instrument), port});
    }
    Wake();
}

void VirtualServer::RequestLeave(const std::string& port)
{
    {
        std::lock_guard lock(m_plugMutex);
        m_plugs.push_back({nullptr, port});
    }
    Wake();
}

// Works through the requests in the order they were made, so a leave and then an arrival at the
// same port both succeed in one turn. m_onPlug is called with m_mutex held and must not call With
// or Unplug, which would lock it again.
void VirtualServer::ApplyPlugs()
{
    std::vector<Plug> plugs;
    {
        std::lock_guard lock(m_plugMutex);
        // Taking the whole queue frees m_plugMutex before any callback, so m_onPlug may itself
        // request an arrival or a leave; it is done on a later turn.
        plugs.swap(m_plugs);
    }
    const auto tell = [this](const std::string& what) {
        if (m_onPlug)
            m_onPlug(what);
    };
    const auto liveAt = [this](const std::string& port) -> Served* {
        for (Served& served : m_served)
            if (served.open && !served.instrument->Vanished() && served.instrument->Options().port == port)
                return &served;
        return nullptr;
    };
    for (Plug& plug : plugs) {
        if (!plug.arriving) {
            Served* served = liveAt(plug.port);
            if (!served) {
                tell("no instrument at port " + plug.port);
                continue;
            }
            served->instrument->Vanish();
            // Gone at once, connections and all, so that an instrument
            // plugged back in may take its name (a pipe name stays taken
            // while an instance of it is open).
            RemoveVanished();
            DropClosedConnections();
            tell("gone " + native::Utf8FromPath(served->path));
            continue;
        }
        if (plug.port.empty() || liveAt(plug.port)) {
            tell(plug.port.empty() ? std::string("an instrument needs a port to arrive at")
                                   : "port " + plug.port + " is taken");
            continue;
        }
        try {
            tell("serving " + native::Utf8FromPath(AddServed(std::move(plug.arriving))));
        } catch (const std::runtime_error& e) {
            tell(e.what());
        }
    }
}

// Takes no lock, so the loop must have ended. The owner and talker pointers are cleared first
// because m_links owns what they point to.
void VirtualServer::CloseAll()
{
    m_talker = nullptr;
    for (Served& served : m_served)
        served.owner = nullptr;
    m_links.clear();
    for (size_t i = 0; i < m_served.size(); ++i)
        if (m_served[i].open) {
            CloseEndpoint(i);
            m_served[i].open = false;
        }
}

// Takes no lock: meant for a caller that already holds the instruments, such as m_onDump. Those
// that have left are included, so positions match the indexes.
std::vector<Instrument*> VirtualServer::Instruments()
{
    std::vector<Instrument*> out;
    for (Served& served : m_served)
        out.push_back(served.instrument.get());
    return out;
}

uint64_t VirtualServer::Now() { return m_clock.NowMs() - m_startMs; }

void VirtualServer::RequestStop()
{
    m_stopRequested = true;
    Wake();
}

void VirtualServer::RequestDump()
{
    m_dumpRequested = true;
    Wake();
}

// Throws std::out_of_range for an unknown index. It waits for m_mutex, so it must not be called
// from m_onDump or m_onPlug; the file and the connections go in the loop's next Upkeep.
void VirtualServer::Unplug(size_t index)
{
    {
        std::lock_guard lock(m_mutex);
        m_served.at(index).instrument->Vanish();
    }
    Wake();
}

int VirtualServer::NextTimeoutMs()
{
    std::optional<uint64_t> next;
    for (const Served& served : m_served)
        if (const auto t = served.instrument->NextReportTime())
            next = next ? std::min(*next, *t) : *t;
    if (!next)
        return -1;
    const uint64_t now = Now();
    // A reply due at 130 with the time at 100 gives 30. The cap of one minute keeps the value
    // within an int; waking early does no harm, as the wait is worked out anew each turn.
    return *next <= now ? 0 : static_cast<int>(std::min<uint64_t>(*next - now, 60000));
}

void VirtualServer::Greet(std::unique_ptr<Link> link, size_t index)
{
    const Served& served = m_served[index];
    link->instrument = index;
    const InstrumentOptions& o = served.instrument->Options();
    // kFlagInUse only informs: a client greeted with it stays connected and may still claim once
    // the owner has gone.
    const vdp::Hello hello = vdp::EncodeHello(
        {o.vendorId, o.productId, static_cast<uint16_t>(served.owner ? vdp::kFlagInUse : 0), o.serialNumber, o.port});
    Send(*link, hello.data(), hello.size());
    m_links.push_back(std::move(link));
}

// With two and a half frames in the inbox it handles two, erases them together and keeps the half
// for the next read. An answer that fails marks the link closed, which stops the loop at once.
void VirtualServer::ConsumeFrames(Link& link)
{
    size_t used = 0;
    while (!link.closed && link.inbox.size() - used >= vdp::kFrameSize) {
        OnFrame(link, link.inbox.data() + used);
        used += vdp::kFrameSize;
    }
    link.inbox.erase(link.inbox.begin(), link.inbox.begin() + static_cast<std::ptrdiff_t>(used));
}

void VirtualServer::OnFrame(Link& link, const uint8_t* frame)
{
    Served& served = m_served[link.instrument];
    if (served.instrument->Vanished())
        return;
    switch (frame[0]) {
    case vdp::kClaim: {
        // The first to claim holds the instrument, and asking again is granted again. No frame
        // gives a claim back; it ends when the connection is dropped or the instrument vanishes.
        const bool granted = !served.owner || served.owner == &link;
        if (granted)
            served.owner = &link;
        const vdp::Frame answer = vdp::MakeFrame(granted ? vdp::kClaimed : vdp::kBusy);
        Send(link, answer.data(), answer.size());
        break;
    }
    case vdp::kReport:
        if (served.owner == &link) {
            m_talker = &link;
            vdp::Frame copy;
            std::copy_n(frame, vdp::kFrameSize, copy.begin());
            // Host reports cross the link one per latency period, as the
            // in-process link and a full-speed USB interrupt endpoint take
            // them: the instrument sees each at the time it would arrive.
            uint64_t arrival = Now();
            if (const uint64_t latency = served.instrument->Options().reportLatencyMs) {
                // With a latency of 2, three reports handled at time 10 on a free link arrive at
                // 12, 14 and 16; one handled at 20 finds the link free again and arrives at 22.
                arrival = std::max(arrival, served.linkFreeMs) + latency;
                served.linkFreeMs = arrival;
            }
            served.instrument->HostReport(vdp::ReportOf(copy), arrival);
        }
        break;
    default:
        break;  // unknown frames are ignored, so newer clients can probe
    }
}

void VirtualServer::DumpIfRequested()
{
    if (!m_dumpRequested)
        return;
    // Cleared before the call, so a request made while the dump is running leads to another one.
    m_dumpRequested = false;
    if (m_onDump)
        m_onDump();
}

// The order matters: sending may mark links closed and RemoveVanished marks more,
// DropClosedConnections then destroys them, and NoteGone comes last so that Gone is true only
// after that. Callers must not touch a Link afterwards.
void VirtualServer::Upkeep()
{
    ApplyPlugs();
    DeliverDueReports();
    RemoveVanished();
    DropClosedConnections();
    NoteGone();
}

void VirtualServer::NoteGone()
{
    // A mutex of its own lets Gone answer without waiting for a turn that holds m_mutex.
    std::lock_guard lock(m_goneMutex);
    m_gone.resize(m_served.size());
    for (size_t i = 0; i < m_served.size(); ++i)
        if (!m_served[i].open && m_served[i].instrument->Vanished())
            m_gone[i] = true;
}

bool VirtualServer::Gone(size_t index) const
{
    std::lock_guard lock(m_goneMutex);
    return index < m_gone.size() && m_gone[index];
}

void VirtualServer::DeliverDueReports()
{
    const uint64_t now = Now();
    for (Served& served : m_served) {
        Instrument& instrument = *served.instrument;
        while (!instrument.Vanished()) {
            const auto ready = instrument.NextReportTime();
            if (!ready || *ready > now)
                break;
            // Popped even when nobody gets it: left in the queue, a due report would hold
            // NextTimeoutMs at 0 and the loop would spin. A client that claims later does not see
            // old replies.
            const Report report = instrument.PopReport();
            // With nobody holding the instrument its reports have nowhere to go.
            if (served.owner && !served.owner->closed) {
                const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
                Send(*served.owner, frame.data(), frame.size());
            }
        }
    }
}

// Acts once per instrument, since open is false afterwards. The links are only marked here and
// must be destroyed by a DropClosedConnections that follows.
void VirtualServer::RemoveVanished()
{
    for (size_t i = 0; i < m_served.size(); ++i) {
        Served& served = m_served[i];
        if (!served.instrument->Vanished() || !served.open)
            continue;
        CloseEndpoint(i);
        served.open = false;
        served.owner = nullptr;
        for (auto& link : m_links)
            if (link->instrument == i)
                link->closed = true;
    }
}

// Owner and talker are plain pointers into m_links, so they are cleared before erase_if destroys
// the links they point to. Clearing the owner lets the next client claim.
void VirtualServer::DropClosedConnections()
{
    for (Served& served : m_served)
        if (served.owner && served.owner->closed)
            served.owner = nullptr;
    if (m_talker && m_talker->closed)
        m_talker = nullptr;
    std::erase_if(m_links, [](const std::unique_ptr<Link>& link) { return link->closed; });
}

} // namespace tavro::sim
