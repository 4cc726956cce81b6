#include "usb/SocketBackend.h"

#include "usb/UnixSocket.h"
#include "usb/VirtualDeviceProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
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

class SocketDevice final : public HidDevice {
public:
    explicit SocketDevice(UniqueFd fd) : m_fd(std::move(fd)) {}

    HidIo Write(const Report& report, uint32_t timeoutMs) override
    {
        const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
        switch (WriteAll(m_fd.Get(), frame.data(), frame.size(), MonotonicMs() + timeoutMs)) {
        case IoWait::Ok:
            return HidIo::Ok;
        case IoWait::Timeout:
            return HidIo::Timeout;
        default:
            return HidIo::Error;
        }
    }

    // Frames are collected in m_inbox, so a frame split by a time-out is
    // completed by the next read instead of shifting every frame after it.
    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
        const uint64_t deadline = MonotonicMs() + timeoutMs;
        for (;;) {
            while (m_inbox.size() >= vdp::kFrameSize) {
                vdp::Frame frame;
                std::copy_n(m_inbox.begin(), vdp::kFrameSize, frame.begin());
                m_inbox.erase(m_inbox.begin(), m_inbox.begin() + vdp::kFrameSize);
                if (frame[0] == vdp::kReport) {
                    report = vdp::ReportOf(frame);
                    return HidIo::Ok;
                }
            }
            uint8_t chunk[1024];
            const ssize_t n = recv(m_fd.Get(), chunk, sizeof chunk, 0);
            if (n > 0) {
                m_inbox.insert(m_inbox.end(), chunk, chunk + n);
                continue;
            }
            if (n == 0)
                return HidIo::Error;  // tavro-sim went away: the instrument was unplugged
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return HidIo::Error;
            const uint64_t now = MonotonicMs();
            if (now >= deadline)
                return HidIo::Timeout;
            pollfd p{m_fd.Get(), POLLIN, 0};
            const int rc = poll(&p, 1, static_cast<int>(deadline - now));
            if (rc < 0 && errno != EINTR)
                return HidIo::Error;
            if (rc == 0)
                return HidIo::Timeout;
        }
    }

private:
    UniqueFd m_fd;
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
    auto fail = [&](bool permissionDenied, std::string text) -> std::unique_ptr<HidDevice> {
        if (failure)
            *failure = {permissionDenied, std::move(text)};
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
    if (answer[0] == vdp::kBusy)
        return fail(false, "the instrument is in use by another program: " + device.path);
    if (answer[0] != vdp::kClaimed)
        return fail(false, "unexpected answer from " + device.path);
    return std::make_unique<SocketDevice>(std::move(fd));
}

} // namespace tavro
