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

// Hello layout: magic (0-7), version (8-9), vendor id (10-11), product id
// (12-13), flags (14-15), serial number NUL-padded (16-79).
inline constexpr size_t kHelloSize = 80;
inline constexpr uint16_t kFlagInUse = 0x0001;  // another client holds the instrument
using Hello = std::array<uint8_t, kHelloSize>;

struct Announcement {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t flags = 0;
    std::string serialNumber;
};

inline Hello EncodeHello(const Announcement& a)
{
    Hello hello{};
    std::memcpy(hello.data(), kMagic, sizeof kMagic);
    wire::PutU16(&hello[8], kVersion);
    wire::PutU16(&hello[10], a.vendorId);
    wire::PutU16(&hello[12], a.productId);
    wire::PutU16(&hello[14], a.flags);
    const size_t n = std::min(a.serialNumber.size(), kMaxSerialLength);
    std::memcpy(&hello[16], a.serialNumber.data(), n);
    return hello;
}

// Empty for anything that is not a hello of this version.
inline std::optional<Announcement> DecodeHello(const Hello& hello)
{
    if (std::memcmp(hello.data(), kMagic, sizeof kMagic) != 0 || wire::GetU16(&hello[8]) != kVersion)
        return std::nullopt;
    Announcement a;
    a.vendorId = wire::GetU16(&hello[10]);
    a.productId = wire::GetU16(&hello[12]);
    a.flags = wire::GetU16(&hello[14]);
    const char* serial = reinterpret_cast<const char*>(&hello[16]);
    a.serialNumber.assign(serial, strnlen(serial, kMaxSerialLength));
    return a;
}

// Frames after the hello.
inline constexpr size_t kFrameSize = 1 + kReportSize;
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
    frame[0] = type;
    if (report)
        std::memcpy(&frame[1], report->data(), kReportSize);
    return frame;
}

inline Report ReportOf(const Frame& frame)
{
    Report report{};
    std::memcpy(report.data(), &frame[1], kReportSize);
    return report;
}

} // namespace tavro::vdp
