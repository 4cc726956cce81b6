#pragma once
// The 16-bit sums the instrument's boot firmware computes over what it wrote,
// so the host can compare them with its own.

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/Wire.h"

namespace tavro {

// Sum of all bytes, each unsigned, modulo 65536; an empty buffer gives 0.
inline uint16_t ByteSum16(std::span<const uint8_t> data)
{
    uint32_t sum = 0;
    for (uint8_t byte : data)
        sum += byte;
    return static_cast<uint16_t>(sum);
}

inline uint16_t ByteSum16(const uint8_t* data, size_t length)
{
    return ByteSum16(std::span<const uint8_t>(data, length));
}

// Sum of little-endian 16-bit words modulo 65536. A trailing odd byte is not
// part of any word and is ignored.
inline uint16_t WordSum(std::span<const uint8_t> data)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < data.size(); i += 2)
        sum += wire::GetU16(&data[i]);
    return static_cast<uint16_t>(sum);
}

} // namespace tavro
