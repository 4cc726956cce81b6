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
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace tavro::sim {

class FlashMemory {
public:
    // `blank` is what the array holds before anything was done to it: 0xFF
    // for an erased chip, or the old firmware's fill. With a `pageFile`, at
    // most kCachedPages pages stay in memory and the others are kept in that
    // file (created afresh, removed with the array), so even varied data of
    // gigabytes costs a bounded amount of memory; reading such an array is
    // then no longer safe from several threads at once.
    explicit FlashMemory(size_t size = 0, uint8_t blank = 0xFF, std::filesystem::path pageFile = {});
    ~FlashMemory();
    FlashMemory(const FlashMemory&) = delete;
    FlashMemory& operator=(const FlashMemory&) = delete;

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
    static constexpr size_t kCachedPages = 512;
    // Pages that hold content of their own, in memory or in the page file.
    size_t StoredPages() const;
    // Of those, the ones held in memory.
    size_t PagesInMemory() const;

private:
    uint8_t* WritablePage(size_t index);
    // The page's bytes for reading, valid until the next call.
    const uint8_t* ReadablePage(size_t index) const;
    bool Spilling() const { return !m_pageFilePath.empty(); }
    void Forget(size_t index);
    void EvictBeyondCache(size_t keep);
    void FilePage(size_t index, uint8_t* bytes, bool write) const;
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

    std::filesystem::path m_pageFilePath;
    mutable std::fstream m_pageFile;
    std::vector<bool> m_inFile;   // the page's content is in the file
    std::deque<size_t> m_cached;  // pages taken into memory, oldest first
    mutable std::vector<uint8_t> m_scratch;
};

} // namespace tavro::sim
