/*
 * Stores a large flash image in pages and gives memory only to those with varied content. A page
 * is in one of three states, looked up in this order: its own buffer in m_pages, a copy in the
 * page file, or a single fill value served from a shared page. Writes go through WritablePage,
 * which brings a page into memory and may push older ones out to the file; reads go through
 * ReadablePage, which leaves the page's state alone. Whole-page erases and uniform data return a
 * page to its fill value.
 */
#include "sim/FlashMemory.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavro::sim {

// The page count is rounded up, so a size that is no multiple of kPageSize still gets a page for
// its tail. An empty page file path keeps everything in memory; a file that cannot be created
// throws.
FlashMemory::FlashMemory(size_t size, uint8_t blank, std::filesystem::path pageFile)
    : m_size(size), m_pages((size + kPageSize - 1) / kPageSize), m_fill(m_pages.size(), blank),
      m_pageFilePath(std::move(pageFile))
{
    MakeFillPage(blank);
    MakeFillPage(0xFF);
    if (!Spilling())
        return;
    m_pageFile.open(m_pageFilePath, std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!m_pageFile.is_open())
        throw std::runtime_error("cannot create the virtual flash's page file " + m_pageFilePath.string());
    m_inFile.assign(m_pages.size(), false);
    m_scratch.resize(kPageSize);
}

FlashMemory::~FlashMemory()
{
    if (!Spilling())
        return;
    // Closed first because Windows can refuse to remove an open file. A failed removal is ignored,
    // as a destructor must not throw.
    m_pageFile.close();
    std::error_code ignored;
    std::filesystem::remove(m_pageFilePath, ignored);
}

// Each page has a fixed slot at index * kPageSize. Reading is only valid for a page marked in
// m_inFile; a slot past the file's end would give a short read and throw.
void FlashMemory::FilePage(size_t index, uint8_t* bytes, bool write) const
{
    const auto position = static_cast<std::streamoff>(index * kPageSize);
    m_pageFile.clear();
    if (write) {
        m_pageFile.seekp(position);
        m_pageFile.write(reinterpret_cast<const char*>(bytes), kPageSize);
    } else {
        m_pageFile.seekg(position);
        m_pageFile.read(reinterpret_cast<char*>(bytes), kPageSize);
    }
    if (!m_pageFile)
        throw std::runtime_error("the virtual flash's page file " + m_pageFilePath.string() + " failed");
}

// Sends the oldest pages in memory to the file until at most kCachedPages
// remain; `keep` is the page in use and stays.
void FlashMemory::EvictBeyondCache(size_t keep)
{
    while (m_cached.size() > kCachedPages) {
        const size_t index = m_cached.front();
        m_cached.pop_front();
        // The queue can hold entries for pages that Forget has since dropped, and the same page
        // twice after it was filled again. Such entries are simply taken off.
        if (index == keep || !m_pages[index])
            continue;
        // Written out before the buffer is freed; if the write throws, the page is still in
        // memory.
        FilePage(index, m_pages[index].get(), true);
        m_inFile[index] = true;
        m_pages[index].reset();
    }
}

// The page holds no content of its own any more.
void FlashMemory::Forget(size_t index)
{
    m_pages[index].reset();
    if (Spilling())
        m_inFile[index] = false;
}

const uint8_t* FlashMemory::ReadablePage(size_t index) const
{
    // The buffer in memory comes first because it may be newer than the copy in the file.
    if (m_pages[index])
        return m_pages[index].get();
    if (Spilling() && m_inFile[index]) {
        FilePage(index, m_scratch.data(), false);
        // The scratch page is shared, so this pointer holds only until the next page is read from
        // the file.
        return m_scratch.data();
    }
    return UniformPage(index);
}

void FlashMemory::MakeFillPage(uint8_t value)
{
    std::unique_ptr<uint8_t[]>& page = m_fillPages[value];
    if (!page) {
        page = std::make_unique<uint8_t[]>(kPageSize);
        std::memset(page.get(), value, kPageSize);
    }
}

void FlashMemory::SetFill(size_t index, uint8_t value)
{
    MakeFillPage(value);
    m_fill[index] = value;
}

void FlashMemory::ReleaseIfUniform(size_t index)
{
    const uint8_t* page = m_pages[index].get();
    // Comparing the page with itself shifted by one byte checks that every byte equals its
    // neighbour. The first and last bytes are compared beforehand as a cheap way out.
    if (!page || page[0] != page[kPageSize - 1] || std::memcmp(page, page + 1, kPageSize - 1) != 0)
        return;
    // The value must be read before Forget frees the buffer it comes from.
    SetFill(index, page[0]);
    Forget(index);
}

// The pointer holds until the page is forgotten or evicted, which a call for another page can
// cause, so callers finish with one page before asking for the next.
uint8_t* FlashMemory::WritablePage(size_t index)
{
    std::unique_ptr<uint8_t[]>& page = m_pages[index];
    if (!page) {
        page = std::make_unique<uint8_t[]>(kPageSize);
        if (Spilling() && m_inFile[index])
            FilePage(index, page.get(), false);
        else
            std::memcpy(page.get(), UniformPage(index), kPageSize);
        if (Spilling()) {
            m_cached.push_back(index);
            EvictBeyondCache(index);
        }
    }
    return page.get();
}

size_t FlashMemory::StoredPages() const
{
    size_t stored = PagesInMemory();
    // Counts a page in the file only when it is not in memory too, since a reloaded page keeps its
    // m_inFile mark.
    if (Spilling())
        for (size_t index = 0; index < m_pages.size(); ++index)
            stored += !m_pages[index] && m_inFile[index];
    return stored;
}

size_t FlashMemory::PagesInMemory() const
{
    return static_cast<size_t>(std::count_if(m_pages.begin(), m_pages.end(), [](const auto& page) { return page != nullptr; }));
}

// Does no range check; the caller must keep the offset below the size.
uint8_t FlashMemory::At(size_t offset) const
{
    return ReadablePage(offset / kPageSize)[offset % kPageSize];
}

std::vector<uint8_t> FlashMemory::Bytes() const
{
    std::vector<uint8_t> bytes;
    bytes.reserve(m_size);
    Visit(0, m_size, [&bytes](std::span<const uint8_t> piece) { bytes.insert(bytes.end(), piece.begin(), piece.end()); });
    return bytes;
}

bool FlashMemory::Erase(size_t offset, size_t length)
{
    // The whole range is checked first, so a failing call changes nothing.
    if (!InRange(offset, length))
        return false;
    while (length > 0) {
        const size_t index = offset / kPageSize;
        const size_t within = offset % kPageSize;
        const size_t count = std::min(length, kPageSize - within);
        if (count == kPageSize) {
            Forget(index);  // a whole erased page needs no storage
            SetFill(index, 0xFF);
        } else {
            // An erase of part of a page gives it a buffer of its own, even if it held only a fill
            // value before.
            std::memset(WritablePage(index) + within, 0xFF, count);
        }
        offset += count;
        length -= count;
    }
    return true;
}

bool FlashMemory::Program(size_t offset, std::span<const uint8_t> data)
{
    if (!InRange(offset, data.size()))
        return false;
    size_t done = 0;
    while (done < data.size()) {
        const size_t index = (offset + done) / kPageSize;
        const size_t within = (offset + done) % kPageSize;
        const size_t count = std::min(data.size() - done, kPageSize - within);
        uint8_t* page = WritablePage(index) + within;
        // Programming can only clear bits: 0x3C over 0xF0 leaves 0x30, while over erased 0xFF it
        // is stored as it is.
        for (size_t i = 0; i < count; ++i)
            page[i] &= data[done + i];
        // Only data of one value throughout can leave a page uniform; varied data is not looked at again.
        const uint8_t* piece = data.data() + done;
        if (count > 0 && std::memcmp(piece, piece + 1, count - 1) == 0)
            ReleaseIfUniform(index);
        done += count;
    }
    return true;
}

// Hands out the range in ascending order, in pieces that never cross a page. The range must be
// valid already. A piece may lie in the scratch page, so the callback has to use or copy it before
// it returns and must not read other pages of this flash meanwhile.
void FlashMemory::Visit(size_t offset, size_t length,
                        const std::function<void(std::span<const uint8_t>)>& piece) const
{
    while (length > 0) {
        const size_t index = offset / kPageSize;
        const size_t within = offset % kPageSize;
        const size_t count = std::min(length, kPageSize - within);
        const uint8_t* page = ReadablePage(index);
        piece(std::span<const uint8_t>(page + within, count));
        offset += count;
        length -= count;
    }
}

} // namespace tavro::sim
