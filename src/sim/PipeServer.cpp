#include "sim/PipeServer.h"

#include "common/NativeFile.h"
#include "usb/VirtualDeviceProtocol.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace tavro::sim {

namespace fs = std::filesystem;

namespace {

// Each pipe's buffer, either way: far more than the frames in flight.
constexpr DWORD kPipeBufferSize = 1 << 16;
// How often the folder is looked at for dump and stop requests.
constexpr uint64_t kControlCheckMs = 100;

void CheckSerial(const std::string& serial)
{
    if (serial.empty() || serial.size() > vdp::kMaxSerialLength || serial == "." || serial == ".." ||
        serial.find_first_of("/\\:*?\"<>|") != std::string::npos)
        throw std::runtime_error("unusable serial number for a pipe name: \"" + serial + "\"");
}

std::string WindowsError(DWORD error)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = n ? std::wstring(text, n) : L"error " + std::to_wstring(error);
    if (text)
        LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L'.'))
        wide.pop_back();
    return native::Utf8FromPath(fs::path(wide));
}

bool Signalled(const UniqueHandle& event) { return WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0; }

} // namespace

PipeServer::Pending::~Pending()
{
    if (busy && pipe) {
        CancelIoEx(pipe.Get(), &overlapped);
        DWORD n = 0;
        GetOverlappedResult(pipe.Get(), &overlapped, &n, TRUE);
    }
}

PipeServer::PipeServer(fs::path directory, std::vector<std::unique_ptr<Instrument>> instruments, Clock& clock)
    : m_directory(std::move(directory)), m_clock(clock), m_startMs(clock.NowMs()),
      m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    std::error_code ec;
    fs::create_directories(m_directory, ec);
    if (!fs::is_directory(m_directory, ec))
        throw std::runtime_error("cannot create the folder " + native::Utf8FromPath(m_directory));
    if (!m_wake)
        throw std::runtime_error("cannot create an event: " + WindowsError(GetLastError()));
    // Requests left over from an earlier run are not meant for this one.
    fs::remove(m_directory / kDumpRequestFile, ec);
    fs::remove(m_directory / kStopRequestFile, ec);

    try {
        for (auto& instrument : instruments) {
            const std::string& serial = instrument->Options().serialNumber;
            CheckSerial(serial);
            const fs::path marker = m_directory / native::PathFromUtf8(serial + kPipeMarkerSuffix);
            for (const Served& other : m_served)
                if (other.markerPath == marker)
                    throw std::runtime_error("two instruments with the serial number \"" + serial + "\"");
            const std::wstring name = PipeNameFor(m_directory, serial);
            // Not every Windows refuses a second first instance (Wine does
            // not): a pipe that answers or is busy belongs to a live tavro-sim.
            DWORD connectError = 0;
            if (ConnectPipe(name, &connectError) || connectError == ERROR_PIPE_BUSY)
                throw std::runtime_error("already served by another tavro-sim: " + native::Utf8FromPath(marker));
            std::string error;
            std::unique_ptr<Pending> listener = Listen(name, true, &error);
            if (!listener)
                throw std::runtime_error(error);
            if (!WritePipeMarker(marker, name))
                throw std::runtime_error("cannot write " + native::Utf8FromPath(marker));
            m_served.push_back({std::move(instrument), marker, name, std::move(listener), nullptr});
        }
    } catch (...) {
        for (const Served& served : m_served)
            fs::remove(served.markerPath, ec);
        throw;
    }
}

PipeServer::~PipeServer()
{
    m_connections.clear();
    std::error_code ec;
    for (Served& served : m_served)
        if (served.listener) {
            // The marker goes first, so nobody looks for the pipe after it closed.
            fs::remove(served.markerPath, ec);
            served.listener.reset();
        }
}

std::vector<Instrument*> PipeServer::Instruments()
{
    std::vector<Instrument*> out;
    for (Served& served : m_served)
        out.push_back(served.instrument.get());
    return out;
}

uint64_t PipeServer::Now() { return m_clock.NowMs() - m_startMs; }

void PipeServer::RequestStop()
{
    m_stopRequested = true;
    SetEvent(m_wake.Get());
}

void PipeServer::RequestDump()
{
    m_dumpRequested = true;
    SetEvent(m_wake.Get());
}

std::unique_ptr<PipeServer::Pending> PipeServer::Listen(const std::wstring& pipeName, bool first, std::string* error)
{
    auto pending = std::make_unique<Pending>();
    const std::string name = native::Utf8FromPath(fs::path(pipeName));
    pending->pipe.Reset(CreateNamedPipeW(
        pipeName.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
        kPipeBufferSize, kPipeBufferSize, 0, nullptr));
    if (!pending->pipe) {
        const DWORD code = GetLastError();
        if (error)
            *error = code == ERROR_ACCESS_DENIED && first ? "already served by another tavro-sim: " + name
                                                          : "cannot create the pipe " + name + ": " + WindowsError(code);
        return nullptr;
    }
    pending->event.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!pending->event) {
        if (error)
            *error = "cannot create an event: " + WindowsError(GetLastError());
        return nullptr;
    }
    pending->overlapped.hEvent = pending->event.Get();
    if (ConnectNamedPipe(pending->pipe.Get(), &pending->overlapped)) {
        SetEvent(pending->event.Get());
        return pending;
    }
    switch (const DWORD code = GetLastError()) {
    case ERROR_IO_PENDING:
        pending->busy = true;
        break;
    case ERROR_PIPE_CONNECTED:  // a client came between creating and waiting
        SetEvent(pending->event.Get());
        break;
    default:
        if (error)
            *error = "cannot wait on the pipe " + name + ": " + WindowsError(code);
        return nullptr;
    }
    return pending;
}

void PipeServer::Accept(size_t index)
{
    Served& served = m_served[index];
    std::unique_ptr<Pending> connected = std::move(served.listener);
    bool ok = true;
    if (connected->busy) {
        DWORD n = 0;
        ok = GetOverlappedResult(connected->pipe.Get(), &connected->overlapped, &n, FALSE) ||
             GetLastError() == ERROR_PIPE_CONNECTED;
        connected->busy = false;
    }
    // The next client finds a fresh instance waiting; should that fail, the
    // instrument has no more room and its marker says so to nobody.
    std::string error;
    served.listener = Listen(served.pipeName, false, &error);
    if (!served.listener)
        std::cerr << "tavro-sim: " << error << '\n';
    if (!ok)
        return;
    auto connection = std::make_unique<Connection>();
    connection->io = std::move(connected);
    connection->instrument = index;
    const InstrumentOptions& o = served.instrument->Options();
    const vdp::Hello hello = vdp::EncodeHello(
        {o.vendorId, o.productId, static_cast<uint16_t>(served.owner ? vdp::kFlagInUse : 0), o.serialNumber});
    Send(*connection, hello.data(), hello.size());
    if (!connection->closed)
        StartRead(*connection);
    m_connections.push_back(std::move(connection));
}

void PipeServer::StartRead(Connection& connection)
{
    Pending& io = *connection.io;
    io.overlapped = OVERLAPPED{};
    io.overlapped.hEvent = io.event.Get();
    ResetEvent(io.event.Get());
    if (!ReadFile(io.pipe.Get(), connection.chunk, sizeof connection.chunk, nullptr, &io.overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
        connection.closed = true;  // ERROR_BROKEN_PIPE: the client went
        return;
    }
    io.busy = true;
}

void PipeServer::FinishRead(Connection& connection)
{
    Pending& io = *connection.io;
    DWORD n = 0;
    const bool ok = GetOverlappedResult(io.pipe.Get(), &io.overlapped, &n, FALSE);
    io.busy = false;
    if (!ok) {
        connection.closed = true;  // ERROR_BROKEN_PIPE: the client went
        return;
    }
    connection.inbox.insert(connection.inbox.end(), connection.chunk, connection.chunk + n);
    size_t used = 0;
    while (!connection.closed && connection.inbox.size() - used >= vdp::kFrameSize) {
        OnFrame(connection, connection.inbox.data() + used);
        used += vdp::kFrameSize;
    }
    connection.inbox.erase(connection.inbox.begin(), connection.inbox.begin() + static_cast<std::ptrdiff_t>(used));
    if (!connection.closed)
        StartRead(connection);
}

void PipeServer::Run()
{
    std::vector<HANDLE> handles;
    while (!m_stopRequested) {
        int timeout;
        handles.clear();
        {
            std::lock_guard lock(m_mutex);
            handles.push_back(m_wake.Get());
            for (const Served& served : m_served)
                if (served.listener)
                    handles.push_back(served.listener->event.Get());
            for (const auto& connection : m_connections)
                if (connection->io->busy)
                    handles.push_back(connection->io->event.Get());
            timeout = NextTimeoutMs();
        }
        if (timeout < 0 || timeout > static_cast<int>(kControlCheckMs))
            timeout = static_cast<int>(kControlCheckMs);
        // More handles than one wait takes: look at all of them often instead.
        if (handles.size() > MAXIMUM_WAIT_OBJECTS) {
            handles.resize(MAXIMUM_WAIT_OBJECTS);
            timeout = std::min(timeout, 1);
        }
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               static_cast<DWORD>(timeout));

        std::lock_guard lock(m_mutex);
        if (Now() - m_controlCheckedMs >= kControlCheckMs)
            CheckControlFiles();
        if (m_dumpRequested) {
            m_dumpRequested = false;
            if (m_onDump)
                m_onDump();
        }
        for (size_t i = 0; i < m_served.size(); ++i)
            if (m_served[i].listener && Signalled(m_served[i].listener->event))
                Accept(i);
        for (size_t i = 0; i < m_connections.size(); ++i) {
            Connection& connection = *m_connections[i];
            if (!connection.closed && connection.io->busy && Signalled(connection.io->event))
                FinishRead(connection);
        }
        DeliverDueReports();
        RemoveVanished();
        DropClosedConnections();
    }
}

void PipeServer::CheckControlFiles()
{
    m_controlCheckedMs = Now();
    std::error_code ec;
    if (fs::remove(m_directory / kDumpRequestFile, ec))
        m_dumpRequested = true;
    if (fs::remove(m_directory / kStopRequestFile, ec))
        m_stopRequested = true;
}

int PipeServer::NextTimeoutMs()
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

void PipeServer::OnFrame(Connection& connection, const uint8_t* frame)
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
            vdp::Frame copy;
            std::copy_n(frame, vdp::kFrameSize, copy.begin());
            served.instrument->HostReport(vdp::ReportOf(copy), Now());
        }
        break;
    default:
        break;  // unknown frames are ignored, so newer clients can probe
    }
}

void PipeServer::Send(Connection& connection, const uint8_t* data, size_t size)
{
    if (!connection.closed && PipeWriteAll(connection.io->pipe.Get(), data, size) != IoWait::Ok)
        connection.closed = true;
}

void PipeServer::DeliverDueReports()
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

void PipeServer::RemoveVanished()
{
    std::error_code ec;
    for (size_t i = 0; i < m_served.size(); ++i) {
        Served& served = m_served[i];
        if (!served.instrument->Vanished() || !served.listener)
            continue;
        fs::remove(served.markerPath, ec);
        served.listener.reset();
        served.owner = nullptr;
        for (auto& connection : m_connections)
            if (connection->instrument == i)
                connection->closed = true;
    }
}

void PipeServer::DropClosedConnections()
{
    for (Served& served : m_served)
        if (served.owner && served.owner->closed)
            served.owner = nullptr;
    std::erase_if(m_connections, [](const std::unique_ptr<Connection>& c) { return c->closed; });
}

} // namespace tavro::sim
