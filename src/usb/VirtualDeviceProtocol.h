#pragma once
// The link between tavro-sim and the socket backend (docs/virtual-device-protocol.md).
// One Unix-domain stream socket per virtual instrument, named "<serial>.sock".
// On connecting, the client receives a hello that announces the instrument;
// after that both sides exchange fixed-size frames: a type byte and 64 bytes.

#include "common/Wire.h"
#include "usb/HidBackend.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace tavro::vdp {

inline constexpr const char* kSocketSuffix = ".sock";
inline constexpr char kMagic[8] = {'T', 'A', 'V', 'R', 'O', 'S', 'I', 'M'};
inline constexpr uint16_t kVersion = 1;
inline constexpr size_t kMaxSerialLength = 63;

// Hello layout: magic, version, vendor id, product id, flags (16 bits each),
// serial number NUL-padded.
struct HelloLayout {
    static constexpr size_t kMagic = 0;
    static constexpr size_t kVersion = 8;
    static constexpr size_t kVendorId = 10;
    static constexpr size_t kProductId = 12;
    static constexpr size_t kFlags = 14;
    static constexpr size_t kSerialNumber = 16;
    static constexpr size_t kLength = 80;
};
static_assert(HelloLayout::kMagic + sizeof kMagic == HelloLayout::kVersion);
static_assert(HelloLayout::kFlags + 2 == HelloLayout::kSerialNumber);
static_assert(HelloLayout::kSerialNumber + kMaxSerialLength + 1 == HelloLayout::kLength);  // room for the NUL
inline constexpr size_t kHelloSize = HelloLayout::kLength;
inline constexpr uint16_t kFlagInUse = 0x0001;  // another client holds the instrument
// The serial number field holds the instrument's port after the serial
// number's NUL. Clients that do not know the flag read the serial number
// alone, as before, so the hello keeps its version.
inline constexpr uint16_t kFlagPort = 0x0002;
using Hello = std::array<uint8_t, kHelloSize>;

struct Announcement {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t flags = 0;
    std::string serialNumber;
    std::string port;  // empty for none
};

// Whether the serial number and the port fit the hello's field together,
// each with its NUL.
inline bool FitsHello(const std::string& serialNumber, const std::string& port)
{
    return serialNumber.size() + (port.empty() ? 0 : port.size() + 1) <= kMaxSerialLength;
}

inline Hello EncodeHello(const Announcement& a)
{
    Hello hello{};
    std::memcpy(&hello[HelloLayout::kMagic], kMagic, sizeof kMagic);
    wire::PutU16(&hello[HelloLayout::kVersion], kVersion);
    wire::PutU16(&hello[HelloLayout::kVendorId], a.vendorId);
    wire::PutU16(&hello[HelloLayout::kProductId], a.productId);
    const bool withPort = !a.port.empty() && FitsHello(a.serialNumber, a.port);
    wire::PutU16(&hello[HelloLayout::kFlags],
                 static_cast<uint16_t>(withPort ? a.flags | kFlagPort : a.flags & ~kFlagPort));
    const size_t n = std::min(a.serialNumber.size(), kMaxSerialLength);
    std::memcpy(&hello[HelloLayout::kSerialNumber], a.serialNumber.data(), n);
    if (withPort)
        std::memcpy(&hello[HelloLayout::kSerialNumber + n + 1], a.port.data(), a.port.size());
    return hello;
}

// Empty for anything that is not a hello of this version.
inline std::optional<Announcement> DecodeHello(const Hello& hello)
{
    if (std::memcmp(&hello[HelloLayout::kMagic], kMagic, sizeof kMagic) != 0 ||
        wire::GetU16(&hello[HelloLayout::kVersion]) != kVersion)
        return std::nullopt;
    Announcement a;
    a.vendorId = wire::GetU16(&hello[HelloLayout::kVendorId]);
    a.productId = wire::GetU16(&hello[HelloLayout::kProductId]);
    a.flags = wire::GetU16(&hello[HelloLayout::kFlags]);
    const char* serial = reinterpret_cast<const char*>(&hello[HelloLayout::kSerialNumber]);
    a.serialNumber.assign(serial, strnlen(serial, kMaxSerialLength));
    if (a.flags & kFlagPort && a.serialNumber.size() < kMaxSerialLength) {
        const char* port = serial + a.serialNumber.size() + 1;
        a.port.assign(port, strnlen(port, kMaxSerialLength - a.serialNumber.size() - 1));
    }
    return a;
}

// Frames after the hello: the type byte, then one report.
struct FrameLayout {
    static constexpr size_t kType = 0;
    static constexpr size_t kReport = 1;
    static constexpr size_t kLength = kReport + kReportSize;
};
inline constexpr size_t kFrameSize = FrameLayout::kLength;
using Frame = std::array<uint8_t, kFrameSize>;

enum FrameType : uint8_t {
    kClaim = 'O',     // client: open the instrument for reports
    kClaimed = 'A',   // server: the instrument is yours
    kBusy = 'B',      // server: another client holds it
    kReport = 'R',    // either way: one 64-byte HID report
};

inline Frame MakeFrame(FrameType type, const Report* report = nullptr)
{
    Frame frame{};
    frame[FrameLayout::kType] = type;
    if (report)
        std::memcpy(&frame[FrameLayout::kReport], report->data(), kReportSize);
    return frame;
}

// The type byte as sent: a peer may send a type this side does not know.
inline uint8_t TypeOf(const Frame& frame) { return frame[FrameLayout::kType]; }

inline Report ReportOf(const Frame& frame)
{
    Report report{};
    std::memcpy(report.data(), &frame[FrameLayout::kReport], kReportSize);
    return report;
}

} // namespace tavro::vdp
