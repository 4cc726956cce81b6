// The socket backend on Windows: the same hello, claim and report frames as
// over Unix-domain sockets, carried by one named pipe per instrument. The
// marker files "<serial>.pipe" in the folder take the place of the sockets.

#include "usb/NamedPipe.h"
#include "usb/SocketBackend.h"
#include "usb/VirtualDeviceProtocol.h"

#include "common/NativeFile.h"

#include <algorithm>
#include <vector>

namespace tavro {

namespace {

// How long a live tavro-sim may take to greet us or to grant a claim.
constexpr uint64_t kGreetingMs = 1000;

std::optional<vdp::Announcement> ReadHello(HANDLE pipe)
{
    vdp::Hello hello{};
    if (PipeReadExact(pipe, hello.data(), hello.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok)
        return std::nullopt;
    return vdp::DecodeHello(hello);
}

// One read is kept pending on the pipe: a Read waits for it with its
// time-out and leaves it pending when the time is up, so no byte is lost
// to a cancelled read. Frames are collected in m_inbox, so a frame split
// across reads is completed by the next one.
class PipeDevice final : public HidDevice {
public:
    explicit PipeDevice(UniqueHandle pipe)
        : m_pipe(std::move(pipe)), m_readDone(CreateEventW(nullptr, TRUE, FALSE, nullptr))
    {
    }
    ~PipeDevice() override
    {
        if (m_reading) {
            // The pending read writes into m_chunk: let it end before the buffer goes.
            CancelIoEx(m_pipe.Get(), &m_readOverlapped);
            DWORD n = 0;
            GetOverlappedResult(m_pipe.Get(), &m_readOverlapped, &n, TRUE);
        }
    }
    PipeDevice(const PipeDevice&) = delete;
    PipeDevice& operator=(const PipeDevice&) = delete;

    HidIo Write(const Report& report, uint32_t) override
    {
        const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
        return PipeWriteAll(m_pipe.Get(), frame.data(), frame.size()) == IoWait::Ok ? HidIo::Ok : HidIo::Error;
    }

    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
        if (!m_readDone)
            return HidIo::Error;
        const uint64_t deadline = MonotonicMs() + timeoutMs;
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
            if (!m_reading) {
                m_readOverlapped = OVERLAPPED{};
                m_readOverlapped.hEvent = m_readDone.Get();
                ResetEvent(m_readDone.Get());
                if (!ReadFile(m_pipe.Get(), m_chunk, sizeof m_chunk, nullptr, &m_readOverlapped) &&
                    GetLastError() != ERROR_IO_PENDING)
                    return HidIo::Error;  // tavro-sim went away: the instrument was unplugged
                m_reading = true;
            }
            const uint64_t now = MonotonicMs();
            const DWORD wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
            const DWORD rc = WaitForSingleObject(m_readDone.Get(), wait);
            if (rc == WAIT_TIMEOUT)
                return HidIo::Timeout;
            if (rc != WAIT_OBJECT_0)
                return HidIo::Error;
            m_reading = false;
            DWORD n = 0;
            if (!GetOverlappedResult(m_pipe.Get(), &m_readOverlapped, &n, FALSE))
                return HidIo::Error;
            m_inbox.insert(m_inbox.end(), m_chunk, m_chunk + n);
        }
    }

private:
    UniqueHandle m_pipe;
    UniqueHandle m_readDone;
    OVERLAPPED m_readOverlapped{};
    bool m_reading = false;
    uint8_t m_chunk[1024];
    std::vector<uint8_t> m_inbox;
};

} // namespace

std::vector<HidDeviceInfo> SocketBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> markers;
    std::error_code ec;
    for (fs::directory_iterator it(m_directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == kPipeMarkerSuffix)
            markers.push_back(it->path());
    std::sort(markers.begin(), markers.end());

    std::vector<HidDeviceInfo> found;
    for (const fs::path& marker : markers) {
        const std::wstring name = ReadPipeMarker(marker);
        if (name.empty())
            continue;
        DWORD error = 0;
        UniqueHandle pipe = ConnectPipe(name, &error);
        if (!pipe) {
            // Present but closed to us: list it so that opening it can say why.
            if (error == ERROR_ACCESS_DENIED)
                found.push_back({native::Utf8FromPath(marker), vendorId, productId, "", "virtual instrument (no access)", 0});
            continue;  // nobody serves it: a leftover of a tavro-sim that ended
        }
        const auto hello = ReadHello(pipe.Get());
        if (!hello || hello->vendorId != vendorId || hello->productId != productId)
            continue;
        found.push_back({native::Utf8FromPath(marker), hello->vendorId, hello->productId, hello->serialNumber,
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
    const std::wstring name = ReadPipeMarker(native::PathFromUtf8(device.path));
    if (name.empty())
        return fail(false, "the instrument is gone: " + device.path);
    DWORD error = 0;
    UniqueHandle pipe = ConnectPipe(name, &error);
    if (!pipe) {
        if (error == ERROR_ACCESS_DENIED)
            return fail(true, "permission denied: " + device.path);
        if (error == ERROR_PIPE_BUSY)
            return fail(false, "the instrument is in use by another program: " + device.path, true);
        return fail(false, "the instrument is gone: " + device.path);
    }
    if (!ReadHello(pipe.Get()))
        return fail(false, "no virtual instrument answers at " + device.path);
    const vdp::Frame claim = vdp::MakeFrame(vdp::kClaim);
    if (PipeWriteAll(pipe.Get(), claim.data(), claim.size()) != IoWait::Ok)
        return fail(false, "the instrument is gone: " + device.path);
    vdp::Frame answer{};
    if (PipeReadExact(pipe.Get(), answer.data(), answer.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok)
        return fail(false, "the instrument did not answer: " + device.path);
    if (vdp::TypeOf(answer) == vdp::kBusy)
        return fail(false, "the instrument is in use by another program: " + device.path, true);
    if (vdp::TypeOf(answer) != vdp::kClaimed)
        return fail(false, "unexpected answer from " + device.path);
    return std::make_unique<PipeDevice>(std::move(pipe));
}

} // namespace tavro
