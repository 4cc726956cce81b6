#pragma once
// Opening a package and reading its regions in bounded chunks; shared by
// validation and extraction.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tavro::package_file {

// Regions are read in pieces of this size: memory never follows a region's
// declared length.
inline constexpr size_t kChunkSize = 256 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for reading only (so a read-only package is fine) and
// reports its size. Null for a missing file, a directory, a device or a pipe;
// opening never waits for a writer.
FilePtr OpenForReading(const std::string& path, uint64_t& size);

// Whether the region holds bytes that the file does not.
inline bool RunsPastEnd(uint64_t fileSize, uint32_t offset, uint32_t length)
{
    return length != 0 && static_cast<uint64_t>(offset) + length > fileSize;
}

// Reads exactly `length` bytes at `offset`. False when the file ends first;
// a read error of the file system throws std::system_error.
bool ReadAt(std::FILE* file, uint64_t offset, uint8_t* buffer, size_t length);

bool SeekTo(std::FILE* file, uint64_t offset);
[[noreturn]] void ThrowReadError(const char* what);

// Calls `consume(bytes, count)` for consecutive pieces of the region. False
// when the file ends before the region does; read errors throw.
template <typename Consumer>
bool ForEachChunk(std::FILE* file, uint64_t offset, uint64_t length, Consumer&& consume)
{
    if (length == 0)
        return true;
    if (!SeekTo(file, offset))
        ThrowReadError("seek in package");
    std::vector<uint8_t> buffer(length < kChunkSize ? static_cast<size_t>(length) : kChunkSize);
    while (length > 0) {
        const size_t wanted = length < kChunkSize ? static_cast<size_t>(length) : kChunkSize;
        const size_t got = std::fread(buffer.data(), 1, wanted, file);
        if (got != wanted) {
            if (std::ferror(file))
                ThrowReadError("read package");
            return false;
        }
        consume(buffer.data(), got);
        length -= got;
    }
    return true;
}

} // namespace tavro::package_file
