#pragma once
// The data of a part as the programmers read it: a file read through one
// window of bounded size, so a part of any length needs the same small buffer.
// Programmers go through the file in order (a sector's writes, then its sum),
// which the window follows; going back refills it.
// The file is open only while a window is filled, never while the instrument
// is talked to: a run that a second interrupt ends at once, in the middle of a
// transfer, holds no handle that would keep Windows from removing the file.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavro {

class ImageFile {
public:
    // The largest read, and the memory the window takes at most.
    static constexpr size_t kWindowBytes = size_t{1} << 20;

    // Takes a regular file; false when it cannot be opened or measured.
    bool Open(const std::string& path);
    // Serves bytes held by the caller instead of a file; they must outlive the use.
    void Adopt(std::span<const uint8_t> bytes);
    // Forgets the file or the adopted bytes and frees the window.
    void Close();

    int64_t Size() const { return m_size; }

    // The bytes [offset, offset + length), valid until the next call; empty
    // when the range lies outside the image, is longer than kWindowBytes, or
    // cannot be read (the file shrank or failed).
    std::span<const uint8_t> Read(int64_t offset, size_t length);

    // Hands [offset, offset + length) to `consume` in pieces of up to
    // kWindowBytes, every piece but the last of even length; false when a
    // piece cannot be read.
    template <class Consume>
    bool Scan(int64_t offset, int64_t length, Consume&& consume)
    {
        while (length > 0) {
            const size_t piece = length < static_cast<int64_t>(kWindowBytes) ? static_cast<size_t>(length)
                                                                             : kWindowBytes;
            const std::span<const uint8_t> bytes = Read(offset, piece);
            if (bytes.size() != piece)
                return false;
            consume(bytes);
            offset += static_cast<int64_t>(piece);
            length -= static_cast<int64_t>(piece);
        }
        return true;
    }

private:
    bool Fill(int64_t offset);

    std::string m_path;  // of the file; empty for adopted bytes or none
    std::span<const uint8_t> m_adopted;
    bool m_isAdopted = false;
    int64_t m_size = 0;
    std::vector<uint8_t> m_window;
    int64_t m_windowStart = 0;
};

} // namespace tavro
