#pragma once
// Windows named pipes for the virtual instruments (docs/virtual-device-protocol.md).
// Each instrument is one pipe; a marker file "<serial>.pipe" in the
// instruments' folder holds the pipe's name, so clients find the instruments
// by listing the folder as they list the sockets on Unix.

#include "usb/VirtualLink.h"  // IoWait, MonotonicMs

#include <cstddef>
#include <filesystem>
#include <string>

#include <windows.h>

namespace tavro {

inline constexpr const char* kPipeMarkerSuffix = ".pipe";

// Owns one Windows handle.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Release()
    {
        HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE);

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The pipe name for an instrument served from `directory`: unique per folder
// and serial number, so two tavro-sims in two folders do not meet.
std::wstring PipeNameFor(const std::filesystem::path& directory, const std::string& serial);
// The pipe name a marker file holds, or empty when it holds none.
std::wstring ReadPipeMarker(const std::filesystem::path& marker);
bool WritePipeMarker(const std::filesystem::path& marker, const std::wstring& pipeName);

// Pipes are opened for overlapped I/O, so that a read can wait with a
// time-out. This does one transfer and waits for it; false with *error set.
bool PipeTransfer(bool write, HANDLE pipe, void* data, DWORD size, DWORD* done, DWORD* error);
// The peer closed its end.
bool IsPipeGone(DWORD error);

// Opens the client end of a pipe, for overlapped I/O; an empty handle with `*error` set
// (ERROR_FILE_NOT_FOUND: nobody serves it; ERROR_PIPE_BUSY: every instance
// still taken after waiting a while for the next).
UniqueHandle ConnectPipe(const std::wstring& pipeName, DWORD* error);

// Reads exactly `size` bytes before the deadline; bytes already read are
// kept in the caller's buffer, so a Timeout after some bytes is an Error.
IoWait PipeReadExact(HANDLE pipe, void* data, size_t size, uint64_t deadlineMs);
// Reads what is there now, at most `size` bytes; Ok with *got == 0 when nothing is.
IoWait PipeReadAvailable(HANDLE pipe, void* data, size_t size, size_t* got);
// Writes all of `data`; a pipe's buffer takes a frame without waiting for the peer.
IoWait PipeWriteAll(HANDLE pipe, const void* data, size_t size);

} // namespace tavro
