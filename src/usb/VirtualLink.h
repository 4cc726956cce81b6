#pragma once
// The client's side of a virtual instrument's link, whatever carries it
// (docs/virtual-device-protocol.md): finding the instruments' files, the
// hello, the claim, and frames that arrive in pieces. SocketBackend.cpp
// (Unix-domain sockets) and PipeBackend.cpp (Windows named pipes) add the I/O.

#include "usb/HidBackend.h"
#include "usb/VirtualDeviceProtocol.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

// Milliseconds on a monotonic clock, for the deadlines of link waits.
uint64_t MonotonicMs();

enum class IoWait { Ok, Timeout, Closed, Error };

namespace vdp {

// How long a live tavro-sim may take to greet us or to grant a claim.
inline constexpr uint64_t kGreetingMs = 1000;

// One connected link, as its transport moves bytes.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    // Exactly `size` bytes before the deadline.
    virtual IoWait ReadExact(void* data, size_t size, uint64_t deadlineMs) = 0;
    // All of `data`; a link whose buffer takes a frame at once may ignore the deadline.
    virtual IoWait WriteAll(const void* data, size_t size, uint64_t deadlineMs) = 0;
};

// The files ending in `suffix` in the folder, in name order; none when it cannot be read.
std::vector<std::filesystem::path> ListInstrumentFiles(const std::filesystem::path& directory, const char* suffix);

// The hello a fresh link starts with; none when it is late or not ours.
std::optional<Announcement> ReadHello(ClientLink& link);

// The instrument at `path` as Enumerate lists it: when its hello announces
// the wanted ids; "(no access)" ones come from NoAccess.
std::optional<HidDeviceInfo> Announced(ClientLink& link, const std::string& path, uint16_t vendorId,
                                       uint16_t productId);
HidDeviceInfo NoAccess(const std::string& path, uint16_t vendorId, uint16_t productId);

// Reads the hello and claims the instrument; false with *failure saying why
// (busy when another client holds it).
bool Claim(ClientLink& link, const std::string& path, OpenFailure* failure);
// Fills *failure, for the transport's own reasons to fail an open.
void Fail(OpenFailure* failure, bool permissionDenied, std::string text, bool busy = false);

// Bytes as they arrive, handed out a report at a time: a frame split across
// reads waits for its rest instead of shifting every frame after it.
class FrameInbox {
public:
    void Add(const uint8_t* data, size_t size) { m_bytes.insert(m_bytes.end(), data, data + size); }
    // The next report frame's report; other frames are passed over.
    bool NextReport(Report& report);

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace vdp
} // namespace tavro
