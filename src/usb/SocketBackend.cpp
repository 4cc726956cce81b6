#include "usb/SocketBackend.h"

#include "usb/UnixSocket.h"
#include "usb/VirtualDeviceProtocol.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/time.h>
#include <sys/socket.h>

namespace tavro {

namespace {

// How long a live tavro-sim may take to greet us or to grant a claim.
constexpr uint64_t kGreetingMs = 1000;

std::optional<vdp::Announcement> ReadHello(int fd)
{
    vdp::Hello hello{};
    if (ReadExact(fd, hello.data(), hello.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok)
        return std::nullopt;
    return vdp::DecodeHello(hello);
}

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
            while (m_inbox.size() >= vdp::kFrameSize) {
                vdp::Frame frame;
                std::copy_n(m_inbox.begin(), vdp::kFrameSize, frame.begin());
                m_inbox.erase(m_inbox.begin(), m_inbox.begin() + vdp::kFrameSize);
                if (vdp::TypeOf(frame) == vdp::kReport) {
                    report = vdp::ReportOf(frame);
                    return HidIo::Ok;
                }
            }
            if (wait == 0 || !SetTimeout(SO_RCVTIMEO, m_receiveTimeoutMs, wait))
                return wait == 0 ? HidIo::Timeout : HidIo::Error;
            uint8_t chunk[1024];
            const ssize_t n = recv(m_fd.Get(), chunk, sizeof chunk, 0);
            if (n > 0)
                m_inbox.insert(m_inbox.end(), chunk, chunk + n);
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
    std::vector<uint8_t> m_inbox;
};

bool IsPermissionError(int error) { return error == EACCES || error == EPERM; }

} // namespace

std::vector<HidDeviceInfo> SocketBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> sockets;
    std::error_code ec;
    for (fs::directory_iterator it(m_directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == vdp::kSocketSuffix)
            sockets.push_back(it->path());
    std::sort(sockets.begin(), sockets.end());

    std::vector<HidDeviceInfo> found;
    for (const fs::path& path : sockets) {
        UniqueFd fd = ConnectUnix(path);
        if (!fd) {
            // Present but closed to us: list it so that opening it can say why.
            if (IsPermissionError(errno))
                found.push_back({path.string(), vendorId, productId, "", "virtual instrument (no access)", 0});
            continue;  // refused or gone: a leftover of a tavro-sim that ended
        }
        const auto hello = ReadHello(fd.Get());
        if (!hello || hello->vendorId != vendorId || hello->productId != productId)
            continue;
        found.push_back({path.string(), hello->vendorId, hello->productId, hello->serialNumber,
                         "virtual instrument", 0});
    }
    return found;
}

std::unique_ptr<HidDevice> SocketBackend::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    auto fail = [&](bool permissionDenied, std::string text, bool busy = false) -> std::unique_ptr<HidDevice> {
        if (failure)
            *failure = {permissionDenied, std::move(text), busy};
        return nullptr;
    };
    UniqueFd fd = ConnectUnix(device.path);
    if (!fd) {
        if (IsPermissionError(errno))
            return fail(true, "permission denied: " + device.path);
        return fail(false, "the instrument is gone: " + device.path);
    }
    if (!ReadHello(fd.Get()))
        return fail(false, "no virtual instrument answers at " + device.path);
    const vdp::Frame claim = vdp::MakeFrame(vdp::kClaim);
    if (WriteAll(fd.Get(), claim.data(), claim.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok)
        return fail(false, "the instrument is gone: " + device.path);
    vdp::Frame answer{};
    if (ReadExact(fd.Get(), answer.data(), answer.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok)
        return fail(false, "the instrument did not answer: " + device.path);
    if (vdp::TypeOf(answer) == vdp::kBusy)
        return fail(false, "the instrument is in use by another program: " + device.path, true);
    if (vdp::TypeOf(answer) != vdp::kClaimed)
        return fail(false, "unexpected answer from " + device.path);
    return std::make_unique<SocketDevice>(std::move(fd));
}

} // namespace tavro
