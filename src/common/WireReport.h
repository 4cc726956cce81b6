#pragma once
// The report every message to and from the boot firmware travels in, as both
// ends frame it: its size, the tag of a host report and the bytes of a
// message one report carries. The layouts of the fields live with each side.

#include <cstddef>
#include <cstdint>

namespace tavro {

inline constexpr size_t kReportSize = 64;
inline constexpr size_t kReportPayload = 55;
inline constexpr uint8_t kHostReportTag = 0x51;  // 'Q'

} // namespace tavro
