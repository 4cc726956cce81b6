/*
 * Serves byte ranges of an image either from a file, loaded piecewise into one buffer, or straight
 * from a span the caller owns. Open and Adopt both close first, so one source replaces the other.
 * Read checks each range against the size recorded then and calls Fill only when the buffer does
 * not cover it.
 */
#include "common/ImageFile.h"

#include <filesystem>
#include <fstream>

namespace tavro {

bool ImageFile::Open(const std::string& path)
{
    Close();
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size > static_cast<uintmax_t>(INT64_MAX))
        return false;
    // Opened once here, so a file that cannot be read is refused at once.
    if (!std::ifstream(path, std::ios::binary).is_open())
        return false;
    m_path = path;
    m_size = static_cast<int64_t>(size);
    return true;
}

void ImageFile::Adopt(std::span<const uint8_t> bytes)
{
    Close();
    m_adopted = bytes;
    m_isAdopted = true;
    m_size = static_cast<int64_t>(bytes.size());
}

void ImageFile::Close()
{
    m_path.clear();
    m_adopted = {};
    m_isAdopted = false;
    m_size = 0;
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_window);
    m_windowStart = 0;
}

std::span<const uint8_t> ImageFile::Read(int64_t offset, size_t length)
{
    // Subtracting avoids the overflow that offset + length could cause: with size 100, offset 90
    // and length 20, 20 > 10 is refused.
    if (offset < 0 || length > kWindowBytes || offset > m_size || static_cast<int64_t>(length) > m_size - offset)
        return {};
    if (m_isAdopted)
        return m_adopted.subspan(static_cast<size_t>(offset), length);
    const int64_t windowEnd = m_windowStart + static_cast<int64_t>(m_window.size());
    if ((offset < m_windowStart || offset + static_cast<int64_t>(length) > windowEnd) && !Fill(offset))
        return {};
    return std::span<const uint8_t>(m_window).subspan(static_cast<size_t>(offset - m_windowStart), length);
}

bool ImageFile::Fill(int64_t offset)
{
    const int64_t remaining = m_size - offset;
    const size_t length = remaining < static_cast<int64_t>(kWindowBytes) ? static_cast<size_t>(remaining)
                                                                         : kWindowBytes;
    m_window.resize(length);
    std::ifstream file(m_path, std::ios::binary);
    file.seekg(offset);
    if (!file || !file.read(reinterpret_cast<char*>(m_window.data()), static_cast<std::streamsize>(length))) {
        // An empty window covers no bytes, so the next read of one or more tries the file again.
        m_window.clear();
        return false;
    }
    m_windowStart = offset;
    return true;
}

} // namespace tavro
