/*
 * Writes and reads report fields at their layout offsets in the caller's buffer, allocating
 * nothing and checking no values.
 */
#include "protocol/ReportFrame.h"

#include "common/Wire.h"

#include <algorithm>

namespace tavro::boot {

void EncodeHostReport(ReportBytes report, uint32_t total, uint32_t offset, std::span<const uint8_t> chunk)
{
    report[HostReportLayout::kTag] = kHostReportTag;
    wire::PutU32(&report[HostReportLayout::kTotal], total);
    wire::PutU32(&report[HostReportLayout::kOffset], offset);
    // A chunk over 55 bytes would run past the report's end.
    std::copy(chunk.begin(), chunk.end(), report.begin() + HostReportLayout::kPayload);
}

DeviceReportFields DecodeDeviceReport(ConstReportBytes report)
{
    return {wire::GetI32(&report[DeviceReportLayout::kOffset]), wire::GetI32(&report[DeviceReportLayout::kTotal])};
}

std::span<const uint8_t> DeviceReportPayload(ConstReportBytes report, size_t length)
{
    // A view into the report, valid only while the caller's buffer lives.
    return report.subspan(DeviceReportLayout::kPayload, length);
}

} // namespace tavro::boot
