#pragma once
// The report frame: every message to and from the boot firmware travels in
// 64-byte reports, each carrying the message's total length, the offset of its
// chunk and up to 55 bytes of it. The two directions put offset and total in
// opposite order. No I/O: the transport fills and reads the reports.

#include "common/WireReport.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro::boot {

// Report written by the host: tag, total length (unsigned), chunk offset
// (unsigned), chunk.
struct HostReportLayout {
    static constexpr size_t kTag = 0;
    static constexpr size_t kTotal = 1;
    static constexpr size_t kOffset = 5;
    static constexpr size_t kPayload = 9;
    static constexpr size_t kLength = 64;
};
static_assert(HostReportLayout::kLength == kReportSize);
static_assert(HostReportLayout::kTotal + 4 == HostReportLayout::kOffset);
static_assert(HostReportLayout::kOffset + 4 == HostReportLayout::kPayload);
static_assert(HostReportLayout::kPayload + kReportPayload == kReportSize);

// Report read from the device: byte 0 unexamined, chunk offset (signed), total
// length (signed), chunk.
struct DeviceReportLayout {
    static constexpr size_t kOffset = 1;
    static constexpr size_t kTotal = 5;
    static constexpr size_t kPayload = 9;
    static constexpr size_t kLength = 64;
};
static_assert(DeviceReportLayout::kLength == kReportSize);
static_assert(DeviceReportLayout::kOffset + 4 == DeviceReportLayout::kTotal);
static_assert(DeviceReportLayout::kTotal + 4 == DeviceReportLayout::kPayload);
static_assert(DeviceReportLayout::kPayload + kReportPayload == kReportSize);

using ReportBytes = std::span<uint8_t, kReportSize>;
using ConstReportBytes = std::span<const uint8_t, kReportSize>;

// The bytes of a message the report at `offset` carries: at most 55.
inline uint32_t ChunkLength(uint32_t total, uint32_t offset)
{
    return total - offset < kReportPayload ? total - offset : static_cast<uint32_t>(kReportPayload);
}

// Frames `chunk` (at most 55 bytes) of a message of `total` bytes at `offset`.
// Bytes after a short chunk keep what the report held before.
void EncodeHostReport(ReportBytes report, uint32_t total, uint32_t offset, std::span<const uint8_t> chunk);

// The length fields of a device report, as sent.
struct DeviceReportFields {
    int32_t offset = 0;
    int32_t total = 0;
};
DeviceReportFields DecodeDeviceReport(ConstReportBytes report);
// The first `length` (at most 55) payload bytes of a device report.
std::span<const uint8_t> DeviceReportPayload(ConstReportBytes report, size_t length);

} // namespace tavro::boot
