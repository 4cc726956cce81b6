#pragma once
// Small POSIX helpers for the Unix-domain sockets of the virtual instruments.

#include "usb/VirtualLink.h"  // IoWait, MonotonicMs

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavro {

// Owns one file descriptor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int Release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int m_fd = -1;
};

bool SetNonBlocking(int fd);
// A non-blocking connected socket, or an empty one with errno set.
UniqueFd ConnectUnix(const std::filesystem::path& path);
// A non-blocking listening socket bound to path, or an empty one with the reason.
UniqueFd ListenUnix(const std::filesystem::path& path, std::string* error);

// Reads exactly `size` bytes from a non-blocking socket before the deadline.
IoWait ReadExact(int fd, void* data, size_t size, uint64_t deadlineMs);
// Writes all of `data` to a non-blocking socket before the deadline. Nothing
// written when the deadline passes gives Timeout; a partly written buffer is
// finished first, since the peer could not make sense of half of it.
IoWait WriteAll(int fd, const void* data, size_t size, uint64_t deadlineMs);

} // namespace tavro
