#include "common/Paths.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <system_error>
#include <vector>

#include "common/NativeFile.h"

#ifdef _WIN32
#include <windows.h>
#include <process.h>
#include <random>
#include <sddl.h>
#else
#include <unistd.h>
#endif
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
#elif defined(_WIN32)
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return {};
        if (length < buffer.size()) {
            buffer.resize(length);
            return native::Utf8FromPath(std::filesystem::path(buffer));
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
#else
    return {};
#endif
}

// What a signal handler needs to remove the private directory, set while it
// exists: its path, and a descriptor to list it with.
#if defined(__linux__)
char g_signalTempPath[4096];
std::atomic<int> g_signalTempFd{-1};
#elif defined(_WIN32)
// Windows has no signals: a console control handler runs on a thread of its
// own, which may allocate. The path is written before it is marked set.
wchar_t g_signalTempPath[32768];
std::atomic<bool> g_signalTempSet{false};
#endif

void ForgetForSignal()
{
#if defined(__linux__)
    const int fd = g_signalTempFd.exchange(-1);
    if (fd >= 0)
        ::close(fd);
#elif defined(_WIN32)
    g_signalTempSet = false;
#endif
}

void RememberForSignal(const std::string& directory)
{
#if defined(__linux__)
    if (directory.size() >= sizeof g_signalTempPath)
        return;
    directory.copy(g_signalTempPath, directory.size());
    g_signalTempPath[directory.size()] = '\0';
    g_signalTempFd = ::open(g_signalTempPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#elif defined(_WIN32)
    const std::wstring wide = native::PathFromUtf8(directory).wstring();
    if (wide.size() >= std::size(g_signalTempPath))
        return;
    wide.copy(g_signalTempPath, wide.size());
    g_signalTempPath[wide.size()] = L'\0';
    g_signalTempSet = true;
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


#ifdef _WIN32

// The user's temporary directory: GetTempPath2W where Windows has it (it
// gives SYSTEM processes a directory of their own), GetTempPathW before.
std::filesystem::path SystemTempDirectory()
{
    using GetTempPath2 = DWORD(WINAPI*)(DWORD, LPWSTR);
    static const auto getTempPath2 = reinterpret_cast<GetTempPath2>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD length = getTempPath2 ? getTempPath2(MAX_PATH + 1, buffer) : GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH + 1)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "the temporary directory (TMP) is not usable");
    return std::filesystem::path(std::wstring(buffer, length));
}

// An access list that lets the current user alone in, and nothing be
// inherited from the parent: the equivalent of mode 0700.
class CurrentUserOnly {
public:
    CurrentUserOnly()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
            Fail("cannot read the current user");
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> user(size);
        const bool got = size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
        CloseHandle(token);
        LPWSTR sid = nullptr;
        if (!got || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
            Fail("cannot read the current user");
        // Protected (P): no entries from the parent; full access (FA) for the
        // user, passed on to the files made inside (OICI).
        const std::wstring sddl = std::wstring(L"D:P(A;OICI;FA;;;") + sid + L")";
        LocalFree(sid);
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &m_descriptor,
                                                                  nullptr))
            Fail("cannot make an access list for the current user");
        m_attributes.nLength = sizeof m_attributes;
        m_attributes.lpSecurityDescriptor = m_descriptor;
        m_attributes.bInheritHandle = FALSE;
    }
    ~CurrentUserOnly() { LocalFree(m_descriptor); }
    CurrentUserOnly(const CurrentUserOnly&) = delete;
    CurrentUserOnly& operator=(const CurrentUserOnly&) = delete;
    SECURITY_ATTRIBUTES* Attributes() { return &m_attributes; }

private:
    [[noreturn]] static void Fail(const char* what)
    {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
    }
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    SECURITY_ATTRIBUTES m_attributes{};
};

std::string MakePrivateDirectory()
{
    // No fallback to a shared or current directory: the files written here
    // have fixed names, and a fixed name in a shared place can be raced or
    // pointed elsewhere by another user. A name that exists already is
    // never reused, whoever made it.
    const std::filesystem::path base = SystemTempDirectory();
    CurrentUserOnly access;
    std::random_device random;
    for (int attempt = 0; attempt < 32; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "tavro-update-%08x", static_cast<unsigned>(random()));
        const std::filesystem::path directory = base / name;
        if (CreateDirectoryW(directory.c_str(), access.Attributes()))
            return native::Utf8FromPath(directory) + native::kSeparator;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot create a private temporary directory under " +
                                        native::Utf8FromPath(base));
    }
    throw std::system_error(EEXIST, std::generic_category(),
                            "cannot create a private temporary directory under " + native::Utf8FromPath(base));
}

#else

std::string MakePrivateDirectory()
{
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
    return std::string(buffer.data()) + '/';
}

#endif

} // namespace

std::string GetModuleFilePath() { return ReadModuleFilePath(); }

std::string GetDirectoryOf(const std::string& path)
{
#ifdef _WIN32
    const size_t slash = path.find_last_of("/\\");
#else
    const size_t slash = path.find_last_of('/');
#endif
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

    state.directory = MakePrivateDirectory();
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
#elif defined(_WIN32)
    if (!g_signalTempSet.exchange(false))
        return;
    // The runs may still hold a file open for a moment while they end.
    for (int attempt = 0; attempt < 20; ++attempt) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(g_signalTempPath), ignored);
        if (!std::filesystem::exists(std::filesystem::path(g_signalTempPath), ignored))
            return;
        Sleep(50);
    }
#endif
}

} // namespace tavro
