#include "package/PackageFile.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro::package_file {

FilePtr OpenForReading(const std::string& path, uint64_t& size)
{
    // Non-blocking so that a named pipe given as a package cannot stall the
    // caller; only regular files go any further.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        return nullptr;
    }
    size = static_cast<uint64_t>(info.st_size);
    return file;
}

bool SeekTo(std::FILE* file, uint64_t offset)
{
    return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

void ThrowReadError(const char* what)
{
    throw std::system_error(errno ? errno : EIO, std::generic_category(), what);
}

bool ReadAt(std::FILE* file, uint64_t offset, uint8_t* buffer, size_t length)
{
    if (!SeekTo(file, offset))
        ThrowReadError("seek in package");
    if (std::fread(buffer, 1, length, file) == length)
        return true;
    if (std::ferror(file))
        ThrowReadError("read package");
    return false;
}

} // namespace tavro::package_file
