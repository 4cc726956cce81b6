/*
 * Opens Unix-domain stream sockets and moves exact byte counts over them. The sockets are
 * non-blocking, so both transfer functions try the call first and poll only when it would block,
 * up to an absolute deadline on the MonotonicMs clock. Failed opens return an empty UniqueFd, and
 * a descriptor already created is closed by its owner on the way out.
 */
#include "usb/UnixSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavro {

namespace {

// How long a half-written frame may take to finish once its deadline passed.
constexpr uint64_t kFinishFrameMs = 1000;

bool FillAddress(const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating NUL must fit as well: with a 108-byte sun_path, 107 bytes pass and 108 are
    // refused.
    if (text.empty() || text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

int WaitFor(int fd, short events, uint64_t deadlineMs)
{
    const uint64_t now = MonotonicMs();
    // A deadline already passed gives 0, so poll checks once without waiting.
    const int timeout = deadlineMs > now ? static_cast<int>(deadlineMs - now) : 0;
    pollfd p{fd, events, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeout);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

} // namespace

void UniqueFd::Reset(int fd)
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = fd;
}

bool SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

UniqueFd ConnectUnix(const std::filesystem::path& path)
{
    sockaddr_un address;
    if (!FillAddress(path, address)) {
        errno = ENAMETOOLONG;
        return {};
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return {};
    // A full backlog makes a non-blocking connect fail at once instead of waiting.
    if (!SetNonBlocking(fd.Get()))
        return {};
    if (connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return {};
    return fd;
}

UniqueFd ListenUnix(const std::filesystem::path& path, std::string* error)
{
    auto fail = [&](const std::string& what) {
        if (error)
            *error = what + " " + path.string() + ": " + std::strerror(errno);
        return UniqueFd{};
    };
    sockaddr_un address;
    // FillAddress leaves errno alone, so this case builds its own message instead of using fail.
    if (!FillAddress(path, address)) {
        if (error)
            *error = "socket path too long (at most " + std::to_string(sizeof address.sun_path - 1) +
                     " bytes): " + path.string();
        return {};
    }
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return fail("cannot create socket");
    // bind creates the socket file and fails if the path already exists; nothing here removes an
    // old one.
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail("cannot bind");
    if (listen(fd.Get(), 16) != 0 || !SetNonBlocking(fd.Get()))
        return fail("cannot listen on");
    return fd;
}

IoWait ReadExact(int fd, void* data, size_t size, uint64_t deadlineMs)
{
    auto* out = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, out + got, size - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            continue;
        }
        // The peer closed its end; bytes received so far stay in the buffer, but the count is not
        // reported.
        if (n == 0)
            return IoWait::Closed;
        if (errno == EINTR)
            continue;
        if (errno == ECONNRESET)
            return IoWait::Closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return IoWait::Error;
        // Reached only when nothing is buffered, so data already there is read even after the
        // deadline.
        const int rc = WaitFor(fd, POLLIN, deadlineMs);
        if (rc < 0)
            return IoWait::Error;
        if (rc == 0)
            return IoWait::Timeout;
    }
    return IoWait::Ok;
}

IoWait WriteAll(int fd, const void* data, size_t size, uint64_t deadlineMs)
{
    const auto* in = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    uint64_t finishBy = 0;
    while (sent < size) {
        // MSG_NOSIGNAL makes a vanished peer show up as EPIPE instead of a SIGPIPE that could end
        // the process.
        const ssize_t n = send(fd, in + sent, size - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
            return IoWait::Closed;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return IoWait::Error;
        // Set once, at the first stall after some bytes went out, so later stalls do not extend
        // it. With a deadline of 5000 and a stall at 4800, it becomes 5800; a deadline of 9000
        // would stay 9000.
        if (sent > 0 && finishBy == 0)
            finishBy = std::max(deadlineMs, MonotonicMs() + kFinishFrameMs);
        const uint64_t deadline = sent == 0 ? deadlineMs : finishBy;
        const int rc = WaitFor(fd, POLLOUT, deadline);
        if (rc < 0)
            return IoWait::Error;
        // Timeout promises that no byte was sent, so the stream is still aligned; Error after a
        // partial write means it is not.
        if (rc == 0)
            return sent == 0 ? IoWait::Timeout : IoWait::Error;
    }
    return IoWait::Ok;
}

} // namespace tavro
