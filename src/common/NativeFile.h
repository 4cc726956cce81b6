#pragma once
// The few file operations that differ between POSIX and Windows, behind one
// set of functions. Paths inside the program are UTF-8 strings; only here do
// they become the system's own (wide on Windows).

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro::native {

// A path from a UTF-8 string and back. On POSIX both are the bytes as given.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// Whether `c` separates the parts of a path: '/' everywhere, '\' on Windows too.
constexpr bool IsSeparator(char c)
{
#ifdef _WIN32
    return c == '/' || c == '\\';
#else
    return c == '/';
#endif
}
// The separator that new paths are built with.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// std::fopen with a UTF-8 path; the stream is not inherited by child processes.
std::FILE* OpenStream(const std::filesystem::path& path, const char* mode);

// Opens a regular file read-only (binary, not inherited) without waiting for
// a writer, as a descriptor, and gives its size. -1 for anything that is not
// a regular file or cannot be opened; errno says why.
int OpenRegularForReading(const std::filesystem::path& path, uint64_t& size);
// Creates a new file for writing (binary, not inherited); -1 with errno
// EEXIST when it is already there.
int CreateNewForWriting(const std::filesystem::path& path);
int CloseDescriptor(int fd);
// Opens a file for appending (created when missing, binary, not inherited):
// every AppendRecord lands whole at the file's end, even with other
// processes appending to it too. -1 with errno set when it cannot be opened.
int OpenForAppending(const std::filesystem::path& path);
// Appends `count` bytes in one write and flushes them to the disk, so a
// crash or a power cut afterwards loses none of them. False with errno set.
bool AppendRecord(int fd, const void* bytes, size_t count);

// Reads or writes at `offset` without moving the descriptor's position, so
// two threads can read one descriptor. -1 with errno set on an error.
long long ReadAt(int fd, void* buffer, size_t count, uint64_t offset);
long long WriteAt(int fd, const void* buffer, size_t count, uint64_t offset);

#ifdef _WIN32
// Whether the path names a device ("NUL", "COM1", "\\.\pipe\x"), which
// the file system's status does not always tell.
bool IsDevice(const std::filesystem::path& path);
#endif

// Moves to an offset of up to 64 bits.
bool Seek(std::FILE* file, uint64_t offset);

} // namespace tavro::native
