// The socket backend on Windows: the same hello, claim and report frames as
// over Unix-domain sockets, carried by one named pipe per instrument. The
// marker files "<serial>.pipe" in the folder take the place of the sockets.

#include "usb/NamedPipe.h"
#include "usb/SocketBackend.h"
#include "usb/VirtualLink.h"

#include "common/NativeFile.h"

#include <algorithm>
#include <vector>

namespace tavro {

namespace {

// A fresh connection, for the hello and the claim. The pipe's buffer takes
// a frame without waiting for the server, so writes need no deadline.
class PipeLink final : public vdp::ClientLink {
public:
    explicit PipeLink(HANDLE pipe) : m_pipe(pipe) {}
    IoWait ReadExact(void* data, size_t size, uint64_t deadlineMs) override
    {
        return PipeReadExact(m_pipe, data, size, deadlineMs);
    }
    IoWait WriteAll(const void* data, size_t size, uint64_t) override { return PipeWriteAll(m_pipe, data, size); }

private:
    HANDLE m_pipe;
};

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
            if (m_inbox.NextReport(report))
                return HidIo::Ok;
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
            m_inbox.Add(m_chunk, n);
        }
    }

private:
    UniqueHandle m_pipe;
    UniqueHandle m_readDone;
    OVERLAPPED m_readOverlapped{};
    bool m_reading = false;
    uint8_t m_chunk[1024];
    vdp::FrameInbox m_inbox;
};

} // namespace

std::vector<HidDeviceInfo> SocketBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    std::vector<HidDeviceInfo> found;
    for (const auto& marker : vdp::ListInstrumentFiles(m_directory, kPipeMarkerSuffix)) {
        const std::wstring name = ReadPipeMarker(marker);
        if (name.empty())
            continue;
        DWORD error = 0;
        UniqueHandle pipe = ConnectPipe(name, &error);
        if (!pipe) {
            if (error == ERROR_ACCESS_DENIED)
                found.push_back(vdp::NoAccess(native::Utf8FromPath(marker), vendorId, productId));
            continue;  // nobody serves it: a leftover of a tavro-sim that ended
        }
        PipeLink link(pipe.Get());
        if (auto info = vdp::Announced(link, native::Utf8FromPath(marker), vendorId, productId))
            found.push_back(std::move(*info));
    }
    return found;
}

std::unique_ptr<HidDevice> SocketBackend::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    auto fail = [&](bool permissionDenied, std::string text, bool busy = false) -> std::unique_ptr<HidDevice> {
        vdp::Fail(failure, permissionDenied, std::move(text), busy);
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
    PipeLink link(pipe.Get());
    if (!vdp::Claim(link, device.path, failure))
        return nullptr;
    return std::make_unique<PipeDevice>(std::move(pipe));
}

} // namespace tavro
