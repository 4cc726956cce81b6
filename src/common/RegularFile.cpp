#include "common/RegularFile.h"

#include <cerrno>
#include <cstring>

#include "common/NativeFile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavro {

namespace {

RegularFileRead Refused(const std::filesystem::path& path, const std::string& why)
{
    RegularFileRead read;
    read.problem = path.string() + " " + why;
    return read;
}

std::string TooLarge(uint64_t maxBytes)
{
    return "is larger than " + std::to_string(maxBytes / 1024) + " KiB";
}

} // namespace

#ifdef _WIN32

// Opened as the packages are: read-only, not inherited, and refused unless
// the file system says it is a file on a disk, so devices and pipes never
// get read.
RegularFileRead ReadRegularFile(const std::filesystem::path& path, uint64_t maxBytes)
{
    uint64_t size = 0;
    const int fd = native::OpenRegularForReading(path, size);
    if (fd < 0)
        return errno == EINVAL ? Refused(path, "is not a regular file")
                               : Refused(path, std::string("cannot be opened: ") + std::strerror(errno));
    if (size > maxBytes) {
        native::CloseDescriptor(fd);
        return Refused(path, TooLarge(maxBytes));
    }
    RegularFileRead read;
    read.content.resize(static_cast<size_t>(size));
    size_t done = 0;
    while (done < read.content.size()) {
        const long long got = native::ReadAt(fd, read.content.data() + done, read.content.size() - done, done);
        if (got < 0) {
            native::CloseDescriptor(fd);
            return Refused(path, std::string("cannot be read: ") + std::strerror(errno));
        }
        if (got == 0)
            break;  // it shrank meanwhile: what is there is the file
        done += static_cast<size_t>(got);
    }
    native::CloseDescriptor(fd);
    read.content.resize(done);
    read.ok = true;
    return read;
}

#else

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

RegularFileRead ReadRegularFile(const std::filesystem::path& path, uint64_t maxBytes)
{
    // Non-blocking, so that opening a named pipe cannot wait for a writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.Get() < 0)
        return Refused(path, std::string("cannot be opened: ") + std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return Refused(path, "is not a regular file");
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        return Refused(path, TooLarge(maxBytes));

    RegularFileRead read;
    read.content.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < read.content.size()) {
        const ssize_t got = ::read(fd.Get(), read.content.data() + done, read.content.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return Refused(path, std::string("cannot be read: ") + std::strerror(errno));
        if (got == 0)
            break;  // it shrank meanwhile: what is there is the file
        done += static_cast<size_t>(got);
    }
    read.content.resize(done);
    read.ok = true;
    return read;
}

#endif

} // namespace tavro
