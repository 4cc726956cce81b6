#pragma once
// Opening a package and reading its regions in bounded chunks; shared by
// validation and extraction.

#include <cstdint>
#include <cstdio>
#include <functional>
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

using ChunkConsumer = std::function<void(const uint8_t* bytes, size_t count)>;

// Calls `consume(bytes, count)` for consecutive pieces of the region, in
// order. A large region is read ahead on a second thread while the caller
// works on the piece before, so summing a package costs little more than
// reading it. False when the file ends before the region does; read errors
// throw, and so does whatever `consume` throws, once the reading has stopped.
bool ForEachChunk(std::FILE* file, uint64_t offset, uint64_t length, const ChunkConsumer& consume);

// Where ForEachChunkInAnyOrder splits a region of `length` bytes: the length
// of lane 0 (the whole region when it is read in one lane).
uint64_t FirstLaneLength(uint64_t length);

using LaneConsumer = std::function<void(int lane, const uint8_t* bytes, size_t count)>;

// For work that does not care about order, such as a sum: a large region is
// split in two halves that two threads read and hand to `consume` at the same
// time, each under its own lane (0 or 1), so that summing a package can be
// quicker than one plain read of it. Same results and errors as ForEachChunk.
bool ForEachChunkInAnyOrder(std::FILE* file, uint64_t offset, uint64_t length, const LaneConsumer& consume);

} // namespace tavro::package_file
