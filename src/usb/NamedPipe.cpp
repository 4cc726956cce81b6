/*
 * Client side of a Windows named pipe: derives a pipe's name from a folder and a serial, keeps
 * that name in a marker file, connects, and moves bytes. Reads and writes both go through
 * PipeTransfer, which starts an overlapped operation and waits for it to end. Reads look first at
 * what has arrived, so a deadline can be kept by polling. Errors that mean the other end has gone
 * become Closed, apart from other failures.
 */
#include "usb/NamedPipe.h"

#include "common/NativeFile.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <fstream>

namespace tavro {

namespace {

// How long to sleep between looks at a pipe that has nothing yet.
constexpr DWORD kIdleMs = 1;
// How long a server may take to offer the next instance of a pipe.
constexpr uint64_t kNextInstanceMs = 1000;

bool IsBrokenPipe(DWORD error)
{
    return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_NO_DATA;
}

} // namespace

bool PipeTransfer(bool write, HANDLE pipe, void* data, DWORD size, DWORD* done, DWORD* error)
{
    *done = 0;
    *error = 0;
    // Each transfer has its own manual-reset event, so a read and a write under way on the same
    // handle cannot take each other's completion.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        *error = GetLastError();
        return false;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.Get();
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                               : ReadFile(pipe, data, size, nullptr, &overlapped);
    // ERROR_IO_PENDING is the normal answer of an overlapped start that has not finished yet; any
    // other failure means nothing was started.
    if (!started && GetLastError() != ERROR_IO_PENDING) {
        *error = GetLastError();
        return false;
    }
    // TRUE waits for the end of the operation. The event and the OVERLAPPED live on this stack
    // frame and must outlast it.
    if (!GetOverlappedResult(pipe, &overlapped, done, TRUE)) {
        *error = GetLastError();
        return false;
    }
    return true;
}

bool IsPipeGone(DWORD error) { return IsBrokenPipe(error); }

void UniqueHandle::Reset(HANDLE handle)
{
    if (*this)
        CloseHandle(m_handle);
    m_handle = handle;
}

std::wstring PipeNameFor(const std::filesystem::path& directory, const std::string& serial)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(directory, ec);
    if (ec)
        absolute = directory;
    std::wstring folder = absolute.lexically_normal().wstring();
    // Trailing separators go, so that "C:\sims" and "C:\sims\" hash to the same name.
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    // FNV-1a over the folder's name, case-folded as the file system folds it.
    uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : folder) {
        const wchar_t folded = c == L'/' ? L'\\' : static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
        hash = (hash ^ static_cast<uint64_t>(folded)) * 1099511628211ull;
    }
    // 64 bits print as 16 hex digits, plus the closing NUL.
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return L"\\\\.\\pipe\\tavro-sim-" + std::wstring(digits) + L"-" + native::PathFromUtf8(serial).wstring();
}

std::wstring ReadPipeMarker(const std::filesystem::path& marker)
{
    std::ifstream in(marker, std::ios::binary);
    std::string text;
    if (!in || !std::getline(in, text))
        return {};
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    // Text that does not start like a local pipe name counts as no marker, so the caller gets an
    // empty name.
    if (text.rfind("\\\\.\\pipe\\", 0) != 0)
        return {};
    return native::PathFromUtf8(text).wstring();
}

bool WritePipeMarker(const std::filesystem::path& marker, const std::wstring& pipeName)
{
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << native::Utf8FromPath(std::filesystem::path(pipeName)) << '\n';
    // Closed before the state is tested, so that a write failing at the final flush is reported
    // too.
    out.close();
    return static_cast<bool>(out);
}

UniqueHandle ConnectPipe(const std::wstring& pipeName, DWORD* error)
{
    // Right after a client connects, the server has no instance waiting
    // until it made the next one: wait for it rather than take a served
    // instrument for busy or absent.
    const uint64_t deadline = MonotonicMs() + kNextInstanceMs;
    for (;;) {
        UniqueHandle pipe(CreateFileW(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
        if (pipe)
            return pipe;
        const DWORD code = GetLastError();
        const uint64_t now = MonotonicMs();
        // Only a busy pipe is worth waiting for; any other error, such as a missing pipe, ends the
        // attempt at once.
        if (code != ERROR_PIPE_BUSY || now >= deadline) {
            if (error)
                *error = code;
            return {};
        }
        // The time left is at least 1 ms here, which matters because 0 would ask for the server's
        // default wait. A successful wait reserves nothing: another client may take the instance
        // first, so the loop tries to open again.
        if (!WaitNamedPipeW(pipeName.c_str(), static_cast<DWORD>(deadline - now)))
            Sleep(kIdleMs);
    }
}

// Never waits for data: Ok with *got at 0 means nothing is there yet. Asking for no more than the
// peek showed lets the read finish at once: with 64 wanted and 10 available, it asks for 10.
IoWait PipeReadAvailable(HANDLE pipe, void* data, size_t size, size_t* got)
{
    *got = 0;
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
        return IsBrokenPipe(GetLastError()) ? IoWait::Closed : IoWait::Error;
    if (available == 0)
        return IoWait::Ok;
    DWORD n = 0;
    DWORD error = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(size, available));
    if (!PipeTransfer(false, pipe, data, want, &n, &error))
        return IsBrokenPipe(error) ? IoWait::Closed : IoWait::Error;
    *got = n;
    return IoWait::Ok;
}

IoWait PipeReadExact(HANDLE pipe, void* data, size_t size, uint64_t deadlineMs)
{
    auto* out = static_cast<uint8_t*>(data);
    size_t have = 0;
    while (have < size) {
        size_t got = 0;
        const IoWait result = PipeReadAvailable(pipe, out + have, size - have, &got);
        if (result != IoWait::Ok)
            return result;
        have += got;
        if (got > 0)
            continue;
        // Looked at only after an empty read, so bytes already queued are still taken past the
        // deadline. Timeout promises that nothing was consumed; if 40 of 64 bytes came, the result
        // is Error, since the stream no longer stands at a message start.
        if (MonotonicMs() >= deadlineMs)
            return have == 0 ? IoWait::Timeout : IoWait::Error;
        Sleep(kIdleMs);
    }
    return IoWait::Ok;
}

// Takes no deadline: each transfer is waited out, and a partial one goes on from the first unsent
// byte.
IoWait PipeWriteAll(HANDLE pipe, const void* data, size_t size)
{
    auto* in = static_cast<uint8_t*>(const_cast<void*>(data));  // WriteFile only reads it
    size_t sent = 0;
    while (sent < size) {
        DWORD n = 0;
        DWORD error = 0;
        if (!PipeTransfer(true, pipe, in + sent, static_cast<DWORD>(size - sent), &n, &error))
            return IsBrokenPipe(error) ? IoWait::Closed : IoWait::Error;
        sent += n;
    }
    return IoWait::Ok;
}

} // namespace tavro
