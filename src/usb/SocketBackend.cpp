#include "usb/SocketBackend.h"

#include "usb/UnixSocket.h"
#include "usb/VirtualLink.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>
#include <sys/socket.h>

namespace tavro {

namespace {

// A fresh connection, still non-blocking, for the hello and the claim.
class SocketLink final : public vdp::ClientLink {
public:
    explicit SocketLink(int fd) : m_fd(fd) {}
    IoWait ReadExact(void* data, size_t size, uint64_t deadlineMs) override
    {
        return tavro::ReadExact(m_fd, data, size, deadlineMs);
    }
    IoWait WriteAll(const void* data, size_t size, uint64_t deadlineMs) override
    {
        return tavro::WriteAll(m_fd, data, size, deadlineMs);
    }

private:
    int m_fd;
};

// The device's socket blocks, bounded by the socket's own time-outs, so a
// report costs one call each way; the time-outs are set only when they change.
class SocketDevice final : public HidDevice {
public:
    explicit SocketDevice(UniqueFd fd) : m_fd(std::move(fd))
    {
        const int flags = fcntl(m_fd.Get(), F_GETFL, 0);
        m_usable = flags >= 0 && fcntl(m_fd.Get(), F_SETFL, flags & ~O_NONBLOCK) == 0;
    }

    HidIo Write(const Report& report, uint32_t timeoutMs) override
    {
        if (!m_usable || !SetTimeout(SO_SNDTIMEO, m_sendTimeoutMs, timeoutMs))
            return HidIo::Error;
        const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
        size_t sent = 0;
        while (sent < frame.size()) {
            const ssize_t n = send(m_fd.Get(), frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // Half a frame would shift every later one: better to call the link broken.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && sent == 0)
                return HidIo::Timeout;
            return HidIo::Error;
        }
        return HidIo::Ok;
    }

    // Frames are collected in m_inbox, so a frame split by a time-out is
    // completed by the next read instead of shifting every frame after it.
    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
        if (!m_usable)
            return HidIo::Error;
        const uint64_t deadline = MonotonicMs() + timeoutMs;
        uint32_t wait = timeoutMs;
        for (;;) {
            if (m_inbox.NextReport(report))
                return HidIo::Ok;
            if (wait == 0 || !SetTimeout(SO_RCVTIMEO, m_receiveTimeoutMs, wait))
                return wait == 0 ? HidIo::Timeout : HidIo::Error;
            uint8_t chunk[1024];
            const ssize_t n = recv(m_fd.Get(), chunk, sizeof chunk, 0);
            if (n > 0)
                m_inbox.Add(chunk, static_cast<size_t>(n));
            else if (n == 0)
                return HidIo::Error;  // tavro-sim went away: the instrument was unplugged
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                return HidIo::Timeout;
            else if (errno != EINTR)
                return HidIo::Error;
            const uint64_t now = MonotonicMs();
            wait = now >= deadline ? 0 : static_cast<uint32_t>(deadline - now);
        }
    }

private:
    bool SetTimeout(int option, uint32_t& current, uint32_t ms)
    {
        if (current == ms)
            return true;
        // Zero would mean "wait forever" to the socket.
        const uint32_t bounded = std::max<uint32_t>(ms, 1);
        timeval tv{static_cast<time_t>(bounded / 1000), static_cast<suseconds_t>((bounded % 1000) * 1000)};
        if (setsockopt(m_fd.Get(), SOL_SOCKET, option, &tv, sizeof tv) != 0)
            return false;
        current = ms;
        return true;
    }

    UniqueFd m_fd;
    bool m_usable = false;
    uint32_t m_sendTimeoutMs = UINT32_MAX;
    uint32_t m_receiveTimeoutMs = UINT32_MAX;
    vdp::FrameInbox m_inbox;
};

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

} // namespace

std::vector<HidDeviceInfo> SocketBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    std::vector<HidDeviceInfo> found;
    for (const auto& path : vdp::ListInstrumentFiles(m_directory, vdp::kSocketSuffix)) {
        UniqueFd fd = ConnectUnix(path);
        if (!fd) {
            if (IsPermissionError(errno))
                found.push_back(vdp::NoAccess(path.string(), vendorId, productId));
            continue;  // refused or gone: a leftover of a tavro-sim that ended
        }
        SocketLink link(fd.Get());
        if (auto info = vdp::Announced(link, path.string(), vendorId, productId))
            found.push_back(std::move(*info));
    }
    return found;
}

std::unique_ptr<HidDevice> SocketBackend::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    UniqueFd fd = ConnectUnix(device.path);
    if (!fd) {
        const bool denied = IsPermissionError(errno);
        vdp::Fail(failure, denied, (denied ? "permission denied: " : "the instrument is gone: ") + device.path);
        return nullptr;
    }
    SocketLink link(fd.Get());
    if (!vdp::Claim(link, device.path, failure))
        return nullptr;
    return std::make_unique<SocketDevice>(std::move(fd));
}

} // namespace tavro
