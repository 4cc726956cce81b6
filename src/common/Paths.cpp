#include "common/Paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <unistd.h>
#if defined(__linux__)
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#endif
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tavro {

namespace {

std::string ReadModuleFilePath()
{
#if defined(__linux__)
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(buffer.data(), error);
    return error ? std::string(buffer.data()) : path.string();
#else
    return {};
#endif
}

// What a signal handler needs to remove the private directory, set while it
// exists: its path, and a descriptor to list it with.
char g_signalTempPath[4096];
std::atomic<int> g_signalTempFd{-1};

void ForgetForSignal()
{
    const int fd = g_signalTempFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void RememberForSignal(const std::string& directory)
{
#if defined(__linux__)
    if (directory.size() >= sizeof g_signalTempPath)
        return;
    directory.copy(g_signalTempPath, directory.size());
    g_signalTempPath[directory.size()] = '\0';
    g_signalTempFd = ::open(g_signalTempPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#else
    (void)directory;
#endif
}

// The private temporary directory. It belongs to the process that made it: a
// forked child that exits must not delete its parent's files.
struct TempDirectoryState {
    std::mutex mutex;
    std::string directory;  // with a trailing separator, empty until made
    pid_t owner = 0;

    void RemoveLocked()
    {
        if (!directory.empty() && owner == getpid()) {
            ForgetForSignal();
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(directory), ignored);
        }
        directory.clear();
    }
    // The last safety net when a front end ends without removing it itself.
    ~TempDirectoryState()
    {
        std::lock_guard lock(mutex);
        RemoveLocked();
    }
};

TempDirectoryState& TempState()
{
    static TempDirectoryState state;
    return state;
}

} // namespace

std::string GetModuleFilePath() { return ReadModuleFilePath(); }

std::string GetDirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string GetAppDirectory()
{
    // A function-local static is initialised once even when two threads ask
    // at the same time.
    static const std::string directory = GetDirectoryOf(ReadModuleFilePath());
    return directory;
}

std::string GetTempDirectory()
{
    TempDirectoryState& state = TempState();
    std::lock_guard lock(state.mutex);
    if (!state.directory.empty())
        return state.directory;

    // No fallback to a shared or current directory: the files written here
    // have fixed names, and a fixed name in a shared place can be raced or
    // pointed elsewhere by another user.
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error)
        throw std::system_error(error, "the temporary directory (TMPDIR) is not a usable directory");
    std::string pattern = (base / "tavro-update-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(),
                                "cannot create a private temporary directory under " + pattern);
    state.directory = std::string(buffer.data()) + '/';
    state.owner = getpid();
    RememberForSignal(state.directory);
    return state.directory;
}

void RemoveTempDirectory()
{
    TempDirectoryState& state = TempState();
    std::lock_guard lock(state.mutex);
    state.RemoveLocked();
}

#if defined(__linux__)
namespace {

// Removes what the directory open as `fd` holds; directories in it too, down
// to `depth` levels. getdents64, openat, unlinkat and close are plain system
// calls: safe in a signal handler.
void RemoveEntriesAt(int fd, int depth) noexcept
{
    alignas(8) char entries[4096];
    for (;;) {
        ::lseek(fd, 0, SEEK_SET);
        bool removed = false;
        long got = 0;
        while ((got = ::syscall(SYS_getdents64, fd, entries, sizeof entries)) > 0) {
            for (long at = 0; at < got;) {
                // The kernel's records have the layout of glibc's dirent64.
                unsigned short length = 0;
                std::memcpy(&length, entries + at + offsetof(struct dirent64, d_reclen), sizeof length);
                const unsigned char type = static_cast<unsigned char>(entries[at + offsetof(struct dirent64, d_type)]);
                const char* name = entries + at + offsetof(struct dirent64, d_name);
                at += length;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                if (type == DT_DIR && depth > 0) {
                    const int inner = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                    if (inner >= 0) {
                        RemoveEntriesAt(inner, depth - 1);
                        ::close(inner);
                    }
                    removed = ::unlinkat(fd, name, AT_REMOVEDIR) == 0 || removed;
                } else {
                    removed = ::unlinkat(fd, name, 0) == 0 || removed;
                }
            }
        }
        if (!removed)
            return;
    }
}

} // namespace
#endif

void RemoveTempDirectoryFromSignal() noexcept
{
#if defined(__linux__)
    // The directory holds the engine's files, and a directory of them for
    // each of several runs at once.
    const int fd = g_signalTempFd.load();
    if (fd < 0)
        return;
    RemoveEntriesAt(fd, 1);
    ::rmdir(g_signalTempPath);
#endif
}

} // namespace tavro
