#pragma once
// A flash array that behaves like flash: erasing sets bytes to 0xFF and
// programming can only clear bits, so a missing erase or a wrong address shows
// up as wrong content.
//
// The array is sparse: a page whose bytes are all alike (blank, erased, or
// programmed with one value throughout) needs no storage, so a chip of
// gigabytes costs the varied data written to it, whatever address range a
// configuration announces.

#include <array>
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
    // Pages that hold storage of their own: what the array costs beyond its index.
    size_t StoredPages() const;

private:
    uint8_t* WritablePage(size_t index);
    // Gives up the page's storage when all its bytes came to be alike.
    void ReleaseIfUniform(size_t index);
    void MakeFillPage(uint8_t value);
    void SetFill(size_t index, uint8_t value);
    // A page without storage reads as its fill byte throughout.
    const uint8_t* UniformPage(size_t index) const { return m_fillPages[m_fill[index]].get(); }

    size_t m_size;
    std::vector<std::unique_ptr<uint8_t[]>> m_pages;
    std::vector<uint8_t> m_fill;
    // One page of each fill byte in use, made when a page first takes that fill.
    std::array<std::unique_ptr<uint8_t[]>, 256> m_fillPages;
};

} // namespace tavro::sim
