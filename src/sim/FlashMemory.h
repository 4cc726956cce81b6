#pragma once
// A flash array that behaves like flash: erasing sets bytes to 0xFF and
// programming can only clear bits, so a missing erase or a wrong address shows
// up as wrong content.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace tavro::sim {

class FlashMemory {
public:
    explicit FlashMemory(size_t size = 0) : m_bytes(size, 0xFF) {}

    size_t Size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

    // Both return false (and change nothing) for a range outside the array.
    bool Erase(size_t offset, size_t length)
    {
        if (!InRange(offset, length))
            return false;
        std::fill_n(m_bytes.begin() + static_cast<std::ptrdiff_t>(offset), length, uint8_t{0xFF});
        return true;
    }
    bool Program(size_t offset, std::span<const uint8_t> data)
    {
        if (!InRange(offset, data.size()))
            return false;
        for (size_t i = 0; i < data.size(); ++i)
            m_bytes[offset + i] &= data[i];
        return true;
    }
    bool InRange(size_t offset, size_t length) const
    {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

private:
    std::vector<uint8_t> m_bytes;
};

} // namespace tavro::sim
