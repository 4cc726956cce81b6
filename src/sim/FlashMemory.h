#pragma once
// A flash array that behaves like flash: erasing sets bytes to 0xFF and
// programming can only clear bits, so a missing erase or a wrong address shows
// up as wrong content.
//
// The array is sparse: it holds pages only where something was programmed or
// erased away from its blank content, so a chip of gigabytes costs what was
// written to it, whatever address range a configuration announces.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tavro::sim {

class FlashMemory {
public:
    // `blank` is what the array holds before anything was done to it: 0xFF
    // for an erased chip, or the old firmware's fill.
    explicit FlashMemory(size_t size = 0, uint8_t blank = 0xFF);

    size_t Size() const { return m_size; }
    // A copy of the whole array; for small chips (tests, dumps of test chips).
    std::vector<uint8_t> Bytes() const;
    uint8_t At(size_t offset) const;

    // Both return false (and change nothing) for a range outside the array.
    bool Erase(size_t offset, size_t length);
    bool Program(size_t offset, std::span<const uint8_t> data);
    bool InRange(size_t offset, size_t length) const { return offset <= m_size && length <= m_size - offset; }

    // Hands the range over in consecutive pieces, in order; pieces of one
    // page size each except at the ends. The range must be in range.
    void Visit(size_t offset, size_t length, const std::function<void(std::span<const uint8_t>)>& piece) const;

    static constexpr size_t kPageSize = 16 * 1024;

private:
    uint8_t* WritablePage(size_t index);
    // What every byte of a page without storage reads as.
    const uint8_t* UniformPage(size_t index) const
    {
        return m_erased[index] ? m_erasedPage.data() : m_blankPage.data();
    }

    size_t m_size;
    // A page without storage reads as the blank content, or as 0xFF once it
    // was erased whole.
    std::vector<std::unique_ptr<uint8_t[]>> m_pages;
    std::vector<bool> m_erased;
    std::vector<uint8_t> m_blankPage;
    std::vector<uint8_t> m_erasedPage;
};

} // namespace tavro::sim
