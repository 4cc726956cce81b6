/*
 * Serves virtual instruments over Windows named pipes with overlapped I/O on one thread. Each
 * endpoint keeps a listening pipe instance; when a client connects, Accept turns that instance
 * into a connection, puts a fresh listener in its place and starts a read. Run waits for the
 * events of listeners, reads and Wake, then under the mutex lets Accept and FinishRead collect
 * what has completed. A Pending's busy flag says that Windows still owns its OVERLAPPED and
 * buffer, so it must be set exactly while an operation is outstanding.
 */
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

constexpr VirtualServer::Naming kPipes{kPipeMarkerSuffix, "/\\:*?\"<>|", "pipe", "folder"};

// Falls back to "error 5" and the like when the system has no text. The trailing line break and
// full stop are trimmed so that the text fits inside a longer message.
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

// A zero timeout makes this a poll. The events passed in are manual-reset, so looking does not
// clear them.
bool Signalled(const UniqueHandle& event) { return WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0; }

} // namespace

PipeServer::Pending::~Pending()
{
    if (busy && pipe) {
        // Cancelling only asks for the end; the wait after it makes sure that nothing is written
        // to the OVERLAPPED or the read buffer once they are freed. If the operation had already
        // finished, the wait returns at once. The handles are still open here, as members are
        // destroyed after this body.
        CancelIoEx(pipe.Get(), &overlapped);
        DWORD n = 0;
        GetOverlappedResult(pipe.Get(), &overlapped, &n, TRUE);
    }
}

PipeServer::PipeServer(fs::path directory, std::vector<std::unique_ptr<Instrument>> instruments, Clock& clock)
    : VirtualServer(std::move(directory), clock, kPipes), m_wake(CreateEventW(nullptr, FALSE, FALSE, nullptr))
{
    if (!m_wake)
        throw std::runtime_error("cannot create an event: " + WindowsError(GetLastError()));
    // Requests left over from an earlier run are not meant for this one.
    std::error_code ec;
    fs::remove(m_directory / kDumpRequestFile, ec);
    fs::remove(m_directory / kStopRequestFile, ec);
    // Called from this constructor rather than the base's, so that virtual calls reach this
    // class's overrides and find its members built.
    Serve(std::move(instruments));
}

// Closing must happen here: by the time the base destructor runs, the overrides and m_endpoints
// are gone.
PipeServer::~PipeServer() { CloseAll(); }

void PipeServer::OpenEndpoint(size_t index, const std::string& fileName)
{
    const fs::path& marker = m_served[index].path;
    const std::wstring name = PipeNameFor(m_directory, fileName);
    // Not every Windows refuses a second first instance (Wine does
    // not): a pipe that answers or is busy belongs to a live tavro-sim.
    DWORD connectError = 0;
    if (ConnectPipe(name, &connectError) || connectError == ERROR_PIPE_BUSY)
        throw std::runtime_error("already served by another tavro-sim: " + native::Utf8FromPath(marker));
    std::string error;
    std::unique_ptr<Pending> listener = Listen(name, true, &error);
    if (!listener)
        throw std::runtime_error(error);
    // Written after the listener exists, so a client that finds the marker also finds a pipe. If
    // writing fails, the exception releases the listener.
    if (!WritePipeMarker(marker, name))
        throw std::runtime_error("cannot write " + native::Utf8FromPath(marker));
    // Sized for the instruments known so far; slots without a listener are skipped by Run.
    m_endpoints.resize(m_served.size());
    m_endpoints[index] = {name, std::move(listener)};
}

void PipeServer::CloseEndpoint(size_t index)
{
    // The marker goes first, so nobody looks for the pipe after it closed.
    std::error_code ec;
    fs::remove(m_served[index].path, ec);
    // Cancels the pending connect through Pending's destructor.
    m_endpoints[index].listener.reset();
}

// The event stays set until a wait consumes it, so a wake that comes between two waits is not
// lost.
void PipeServer::Wake() { SetEvent(m_wake.Get()); }

// Creates a pipe instance and starts waiting for a client on it. On success either busy is set and
// Windows will signal the event, or a client is already there and the event is signalled by hand,
// so Run treats both alike. Returns null on failure, with the reason in error if that is given.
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
        // With the first-instance flag, access denied is how Windows reports that the pipe name
        // already exists.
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
        // No operation is left pending, so nothing else would signal the event.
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
    Endpoint& endpoint = m_endpoints[index];
    // Taken out first, because the slot is about to receive the next listener. If the connect
    // turns out to have failed, this instance is closed on return.
    std::unique_ptr<Pending> connected = std::move(endpoint.listener);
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
    endpoint.listener = Listen(endpoint.pipeName, false, &error);
    if (!endpoint.listener)
        std::cerr << "tavro-sim: " << error << '\n';
    if (!ok)
        return;
    auto owned = std::make_unique<Connection>();
    // Taken before ownership passes to Greet; the code below relies on the connection still
    // existing then, even if it was closed.
    Connection& connection = *owned;
    connection.io = std::move(connected);
    Greet(std::move(owned), index);
    if (!connection.closed)
        StartRead(connection);
}

// Must not be called while an operation is pending, since it overwrites the OVERLAPPED.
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
    // Also set when ReadFile succeeded at once: the event is signalled in that case too, and
    // FinishRead collects the bytes the same way.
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
    // A read may end inside a frame or hold several, so bytes gather in the inbox before frames
    // are taken from it.
    connection.inbox.insert(connection.inbox.end(), connection.chunk, connection.chunk + n);
    ConsumeFrames(connection);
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
            // Kept first, so that it survives the cut to MAXIMUM_WAIT_OBJECTS below.
            handles.push_back(m_wake.Get());
            for (const Endpoint& endpoint : m_endpoints)
                if (endpoint.listener)
                    handles.push_back(endpoint.listener->event.Get());
            for (const auto& link : m_links) {
                const Pending& io = *static_cast<const Connection&>(*link).io;
                if (io.busy)
                    handles.push_back(io.event.Get());
            }
            timeout = NextTimeoutMs();
        }
        // A negative timeout means no deadline. Control files signal no event, so the wait is
        // capped: -1 and 250 both become 100, while 30 stays 30.
        if (timeout < 0 || timeout > static_cast<int>(kControlCheckMs))
            timeout = static_cast<int>(kControlCheckMs);
        // More handles than one wait takes: look at all of them often instead.
        if (handles.size() > MAXIMUM_WAIT_OBJECTS) {
            handles.resize(MAXIMUM_WAIT_OBJECTS);
            timeout = std::min(timeout, 1);
        }
        // Waits without the mutex, so other threads can get in. The result is not needed: the
        // loops below poll each listener and pending read, including those beyond the handle
        // limit.
        WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                               static_cast<DWORD>(timeout));

        std::lock_guard lock(m_mutex);
        // The loop may turn far more often than this, so the folder is looked at on its own
        // schedule.
        if (Now() - m_controlCheckedMs >= kControlCheckMs)
            CheckControlFiles();
        DumpIfRequested();
        for (size_t i = 0; i < m_endpoints.size(); ++i)
            if (m_endpoints[i].listener && Signalled(m_endpoints[i].listener->event))
                Accept(i);
        for (size_t i = 0; i < m_links.size(); ++i) {
            auto& connection = static_cast<Connection&>(*m_links[i]);
            if (!connection.closed && connection.io->busy && Signalled(connection.io->event))
                FinishRead(connection);
        }
        Upkeep();
    }
}

void PipeServer::CheckControlFiles()
{
    m_controlCheckedMs = Now();
    std::error_code ec;
    // The removal is both test and acknowledgement: it returns true just when the file was there
    // and is now gone, so one file makes one request. A file that cannot be removed yet is tried
    // again at the next check.
    if (fs::remove(m_directory / kDumpRequestFile, ec))
        m_dumpRequested = true;
    if (fs::remove(m_directory / kStopRequestFile, ec))
        m_stopRequested = true;
}

void PipeServer::Send(Link& link, const uint8_t* data, size_t size)
{
    auto& connection = static_cast<Connection&>(link);
    // A failed write just marks the link closed; it is not destroyed here, as callers may still be
    // using it.
    if (!connection.closed && PipeWriteAll(connection.io->pipe.Get(), data, size) != IoWait::Ok)
        connection.closed = true;
}

} // namespace tavro::sim
