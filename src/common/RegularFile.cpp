#include "common/RegularFile.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <fstream>
#include <iterator>
#else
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

// Windows has no named pipes in the file system and no device files beyond a
// few reserved names, which status() reports as other than regular.
RegularFileRead ReadRegularFile(const std::filesystem::path& path, uint64_t maxBytes)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return Refused(path, "cannot be opened: " + (error ? error.message() : std::string("No such file")));
    if (!std::filesystem::is_regular_file(status))
        return Refused(path, "is not a regular file");
    const uintmax_t size = std::filesystem::file_size(path, error);
    if (error)
        return Refused(path, "cannot be read: " + error.message());
    if (size > maxBytes)
        return Refused(path, TooLarge(maxBytes));
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return Refused(path, "cannot be opened");
    RegularFileRead read;
    read.content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (read.content.size() > maxBytes)
        return Refused(path, TooLarge(maxBytes));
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
