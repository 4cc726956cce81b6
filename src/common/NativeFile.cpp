/*
 * Implements one set of file calls twice, over Win32 handles and over POSIX descriptors, with the
 * preprocessor choosing the branch. The Windows branch opens files with CreateFileW to control
 * sharing and access rights, wraps the handle in a C runtime descriptor, and gets the handle back
 * from it for positioned reads, writes and appends. Win32 error codes are translated to errno
 * there, so callers can test for the same values on either system.
 */
#include "common/NativeFile.h"

#include <cerrno>

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavro::native {

#ifdef _WIN32

std::filesystem::path PathFromUtf8(std::string_view utf8)
{
    // The char8_t string makes the path decode its input as UTF-8; plain char would be taken in
    // the system's narrow encoding.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// Several Win32 codes share one errno value: a file locked by another program gives EACCES, just
// like a denied permission. Codes not listed become EIO.
int ErrnoFromWindows(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

// Takes over the handle. On success it belongs to the descriptor and is closed along with it; on
// failure it is closed here, since the caller is left with only -1.
int DescriptorFor(HANDLE handle, int flags)
{
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

} // namespace

std::FILE* OpenStream(const std::filesystem::path& path, const char* mode)
{
    // "N": not inherited by child processes.
    std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
    wideMode += L'N';
    return _wfopen(path.c_str(), wideMode.c_str());
}

int OpenRegularForReading(const std::filesystem::path& path, uint64_t& size)
{
    // Sharing everything: another program may read, replace or delete the
    // package meanwhile, as on POSIX. A directory fails to open without
    // backup semantics; pipes and devices are told apart by their type.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // The error is saved before this call, which can overwrite it. A directory would otherwise
        // be reported as access denied; the attributes turn that into EINVAL, the value used for
        // anything that is not a regular file.
        const DWORD attributes = GetFileAttributesW(path.c_str());
        const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        errno = directory ? EINVAL : ErrnoFromWindows(error);
        return -1;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        CloseHandle(handle);
        errno = EINVAL;
        return -1;
    }
    // Widened before the shift, as a 32-bit value cannot be shifted by 32. A high half of 1 and a
    // low half of 5 give 4294967301 bytes.
    size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return DescriptorFor(handle, _O_RDONLY);
}

int CreateNewForWriting(const std::filesystem::path& path)
{
    // CREATE_NEW makes the existence check and the creation one step, so of two processes racing
    // for a name only one succeeds. Without FILE_SHARE_WRITE, no other program can open the file
    // for writing while this handle is open.
    const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromWindows(GetLastError());
        return -1;
    }
    return DescriptorFor(handle, _O_RDWR);
}

int CloseDescriptor(int fd) { return _close(fd); }

int OpenForAppending(const std::filesystem::path& path)
{
    // With the right to append only, every write goes to the end of the file
    // at the moment it is made, whoever else appends.
    const HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoFromWindows(GetLastError());
        return -1;
    }
    return DescriptorFor(handle, _O_WRONLY | _O_APPEND);
}

bool AppendRecord(int fd, const void* bytes, size_t count)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD written = 0;
    // A record above 1 GiB is refused with EFBIG instead of being split, because another process
    // could append between two writes. The flush runs only once the whole record has been written.
    if (count > 0x40000000u || !WriteFile(handle, bytes, static_cast<DWORD>(count), &written, nullptr) ||
        written != count || !FlushFileBuffers(handle)) {
        errno = count > 0x40000000u ? EFBIG : ErrnoFromWindows(GetLastError());
        return false;
    }
    return true;
}

long long ReadAt(int fd, void* buffer, size_t count, uint64_t offset)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at{};
    // The offset travels as two 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    // One call transfers at most 1 GiB, so the count fits a DWORD. A larger request comes back
    // short, and the caller has to ask again for the rest.
    const DWORD wanted = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!ReadFile(handle, buffer, wanted, &got, &at)) {
        const DWORD error = GetLastError();
        // A read at or past the end that names its offset fails with this code; returning 0
        // matches what pread does.
        if (error == ERROR_HANDLE_EOF)
            return 0;
        errno = ErrnoFromWindows(error);
        return -1;
    }
    return got;
}

long long WriteAt(int fd, const void* buffer, size_t count, uint64_t offset)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    // Capped as in ReadAt: a 3 GiB request writes 1 GiB at most, and the caller continues from
    // offset plus the result.
    const DWORD wanted = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    if (!WriteFile(handle, buffer, wanted, &written, &at)) {
        errno = ErrnoFromWindows(GetLastError());
        return -1;
    }
    return written;
}

bool IsDevice(const std::filesystem::path& path)
{
    // Zero access rights are enough to query the type without reading or writing. Backup semantics
    // lets directories open too, and they count as disk files, so the answer for them is false.
    const HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool device = GetFileType(handle) != FILE_TYPE_DISK;
    CloseHandle(handle);
    return device;
}

// The 64-bit call is needed because long has 32 bits on Windows, which would limit fseek to
// offsets below 2 GiB.
bool Seek(std::FILE* file, uint64_t offset) { return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0; }

#else

std::filesystem::path PathFromUtf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

std::string Utf8FromPath(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenStream(const std::filesystem::path& path, const char* mode)
{
    std::string closeOnExec(mode);
    // With 'e', glibc opens the stream close-on-exec, so a program started later does not receive
    // it.
    closeOnExec += 'e';
    return std::fopen(path.c_str(), closeOnExec.c_str());
}

int OpenRegularForReading(const std::filesystem::path& path, uint64_t& size)
{
    // Non-blocking so that a named pipe cannot stall the caller; only regular
    // files go any further.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info {};
    // Asks the open descriptor, not the path, so the type and size belong to the file actually
    // opened even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    // Non-blocking mode served only the open, so it is cleared before the caller gets the
    // descriptor.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<uint64_t>(info.st_size);
    return fd;
}

int CreateNewForWriting(const std::filesystem::path& path)
{
    // 0666 less the umask: the file gets the permissions of any file the
    // user creates, not those of a private temporary.
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

int CloseDescriptor(int fd) { return ::close(fd); }

int OpenForAppending(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

bool AppendRecord(int fd, const void* bytes, size_t count)
{
    // One write of the whole record: with O_APPEND the system puts it at the
    // end in one piece. A write cut short (a full disk) is not retried, as
    // the rest would land after another process's record.
    ssize_t written;
    do
        written = ::write(fd, bytes, count);
    while (written < 0 && errno == EINTR);
    if (written < 0)
        return false;
    // A short write does not set errno, so a value is supplied here. The bytes that were written
    // stay in the file.
    if (static_cast<size_t>(written) != count) {
        errno = ENOSPC;
        return false;
    }
    // fdatasync also flushes the metadata needed to read the data back, such as the new file size.
    // A signal merely restarts it.
    while (::fdatasync(fd) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

long long ReadAt(int fd, void* buffer, size_t count, uint64_t offset)
{
    for (;;) {
        const ssize_t got = ::pread(fd, buffer, count, static_cast<off_t>(offset));
        // Only an interruption by a signal is retried. Short counts, 0 at the end of the file and
        // other errors go to the caller as they are.
        if (got < 0 && errno == EINTR)
            continue;
        return got;
    }
}

long long WriteAt(int fd, const void* buffer, size_t count, uint64_t offset)
{
    for (;;) {
        // May write fewer bytes than asked; the caller resumes at offset plus the result.
        const ssize_t written = ::pwrite(fd, buffer, count, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR)
            continue;
        return written;
    }
}

bool Seek(std::FILE* file, uint64_t offset) { return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

#endif

} // namespace tavro::native
