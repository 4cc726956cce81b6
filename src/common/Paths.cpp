#include "common/Paths.h"

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include <unistd.h>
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

// The private temporary directory. It belongs to the process that made it: a
// forked child that exits must not delete its parent's files.
struct TempDirectoryState {
    std::mutex mutex;
    std::string directory;  // with a trailing separator, empty until made
    pid_t owner = 0;

    void RemoveLocked()
    {
        if (!directory.empty() && owner == getpid()) {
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
    return state.directory;
}

void RemoveTempDirectory()
{
    TempDirectoryState& state = TempState();
    std::lock_guard lock(state.mutex);
    state.RemoveLocked();
}

} // namespace tavro
