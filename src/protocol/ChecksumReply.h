#pragma once
// The reply to every checksum request (A1 region, A2 and C1 sector): eleven
// bytes, the request echoed, the instrument's 16-bit sum in bytes 9-10.

#include "common/Wire.h"
#include "protocol/BootFirmware.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro::boot {

struct ChecksumReplyLayout {
    static constexpr size_t kSum = 9;
    static constexpr size_t kLength = 11;
};
static_assert(ChecksumReplyLayout::kLength == kChecksumReplyLength);
static_assert(ChecksumReplyLayout::kSum + 2 == ChecksumReplyLayout::kLength);

inline uint16_t DecodeChecksumSum(std::span<const uint8_t, kChecksumReplyLength> reply)
{
    return wire::GetU16(&reply[ChecksumReplyLayout::kSum]);
}

} // namespace tavro::boot
