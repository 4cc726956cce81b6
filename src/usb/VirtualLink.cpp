/*
 * Carries the client through the opening exchange on a link: a hello is read and decoded, then
 * either matched against wanted ids for a listing or followed by a claim frame and its answer.
 * ReadHello is the first step of both paths and takes the hello off the link, so it runs once per
 * link and before other reads. Each wait gets a fresh deadline from MonotonicMs. Apart from that
 * exchange, FrameInbox cuts arriving bytes into frames of kFrameSize.
 */
#include "usb/VirtualLink.h"

#include <algorithm>
#include <chrono>

namespace tavro {

uint64_t MonotonicMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

namespace vdp {

std::vector<std::filesystem::path> ListInstrumentFiles(const std::filesystem::path& directory, const char* suffix)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    // A failed open or step sets ec and ends the loop: an unreadable folder gives an empty list, a
    // failure halfway keeps what was found.
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == suffix)
            files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::optional<Announcement> ReadHello(ClientLink& link)
{
    Hello hello{};
    if (link.ReadExact(hello.data(), hello.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok)
        return std::nullopt;
    return DecodeHello(hello);
}

std::optional<HidDeviceInfo> Announced(ClientLink& link, const std::string& path, uint16_t vendorId,
                                       uint16_t productId)
{
    const auto hello = ReadHello(link);
    if (!hello || hello->vendorId != vendorId || hello->productId != productId)
        return std::nullopt;
    return HidDeviceInfo{path,         hello->vendorId,      hello->productId, hello->serialNumber,
                         "virtual instrument", 0, hello->port};
}

HidDeviceInfo NoAccess(const std::string& path, uint16_t vendorId, uint16_t productId)
{
    // Present but closed to us: listed so that opening it can say why.
    return {path, vendorId, productId, "", "virtual instrument (no access)", 0};
}

void Fail(OpenFailure* failure, bool permissionDenied, std::string text, bool busy)
{
    if (failure)
        *failure = {permissionDenied, std::move(text), busy};
}

bool Claim(ClientLink& link, const std::string& path, OpenFailure* failure)
{
    // The hello must be off the link first, or its bytes would be read as the answer to the claim.
    if (!ReadHello(link)) {
        Fail(failure, false, "no virtual instrument answers at " + path);
        return false;
    }
    const Frame claim = MakeFrame(kClaim);
    // Hello, write and answer have kGreetingMs each, so a silent link can hold the caller for up
    // to about three seconds.
    if (link.WriteAll(claim.data(), claim.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok) {
        Fail(failure, false, "the instrument is gone: " + path);
        return false;
    }
    Frame answer{};
    if (link.ReadExact(answer.data(), answer.size(), MonotonicMs() + kGreetingMs) != IoWait::Ok) {
        Fail(failure, false, "the instrument did not answer: " + path);
        return false;
    }
    if (TypeOf(answer) == kBusy) {
        Fail(failure, false, "the instrument is in use by another program: " + path, true);
        return false;
    }
    if (TypeOf(answer) != kClaimed) {
        Fail(failure, false, "unexpected answer from " + path);
        return false;
    }
    return true;
}

bool FrameInbox::NextReport(Report& report)
{
    // Fewer than kFrameSize bytes stay in m_bytes until Add brings the rest.
    while (m_bytes.size() >= kFrameSize) {
        Frame frame;
        std::copy_n(m_bytes.begin(), kFrameSize, frame.begin());
        m_bytes.erase(m_bytes.begin(), m_bytes.begin() + kFrameSize);
        if (TypeOf(frame) == kReport) {
            report = ReportOf(frame);
            return true;
        }
    }
    return false;
}

} // namespace vdp
} // namespace tavro
