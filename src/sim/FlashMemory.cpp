#include "sim/FlashMemory.h"

#include <algorithm>
#include <cstring>

namespace tavro::sim {

FlashMemory::FlashMemory(size_t size, uint8_t blank)
    : m_size(size), m_pages((size + kPageSize - 1) / kPageSize), m_fill(m_pages.size(), blank)
{
    MakeFillPage(blank);
    MakeFillPage(0xFF);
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
    if (!page || page[0] != page[kPageSize - 1] || std::memcmp(page, page + 1, kPageSize - 1) != 0)
        return;
    SetFill(index, page[0]);
    m_pages[index].reset();
}

uint8_t* FlashMemory::WritablePage(size_t index)
{
    std::unique_ptr<uint8_t[]>& page = m_pages[index];
    if (!page) {
        page = std::make_unique<uint8_t[]>(kPageSize);
        std::memcpy(page.get(), UniformPage(index), kPageSize);
    }
    return page.get();
}

size_t FlashMemory::StoredPages() const
{
    return static_cast<size_t>(std::count_if(m_pages.begin(), m_pages.end(), [](const auto& page) { return page != nullptr; }));
}

uint8_t FlashMemory::At(size_t offset) const
{
    const auto& page = m_pages[offset / kPageSize];
    return page ? page[offset % kPageSize] : UniformPage(offset / kPageSize)[0];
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
    if (!InRange(offset, length))
        return false;
    while (length > 0) {
        const size_t index = offset / kPageSize;
        const size_t within = offset % kPageSize;
        const size_t count = std::min(length, kPageSize - within);
        if (count == kPageSize) {
            m_pages[index].reset();  // a whole erased page needs no storage
            SetFill(index, 0xFF);
        } else {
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

void FlashMemory::Visit(size_t offset, size_t length,
                        const std::function<void(std::span<const uint8_t>)>& piece) const
{
    while (length > 0) {
        const size_t index = offset / kPageSize;
        const size_t within = offset % kPageSize;
        const size_t count = std::min(length, kPageSize - within);
        const uint8_t* page = m_pages[index] ? m_pages[index].get() : UniformPage(index);
        piece(std::span<const uint8_t>(page + within, count));
        offset += count;
        length -= count;
    }
}

} // namespace tavro::sim
