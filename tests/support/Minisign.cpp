/*
 * Runs minisign to make key pairs, sign files and check signatures. The program is chosen once by
 * MinisignProgram(), and the key, sign and verify functions each build an argument list and pass
 * it through RunMinisign. That starts the program as a child process or, under Wine with a bridge
 * folder, leaves a request file there and waits for the answer files. Keys and signatures travel
 * as files, so a key pair must have been made before a file can be signed or checked with it.
 */
#include "support/Minisign.h"

#include "support/Files.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace tavro::test {

namespace {

// The index counts from 0. A text with "\r\n" line ends keeps its '\r' after getline, so it is
// stripped here.
std::string Line(const std::string& text, size_t index)
{
    std::istringstream in(text);
    std::string line;
    for (size_t i = 0; i <= index && std::getline(in, line); ++i) {
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

std::string Native(const std::filesystem::path& path) { return path.string(); }

} // namespace

namespace {

std::string FindMinisign()
{
    // The chosen program is not checked here; the trial run in MinisignProgram() does that. An
    // empty variable counts as unset.
    if (const char* chosen = std::getenv("TAVRO_MINISIGN"); chosen && *chosen)
        return chosen;
    // With an error code, a folder that cannot be read counts as "not there" instead of throwing.
    std::error_code error;
#ifdef _WIN32
    // Wine starts the host's programs by their Unix path, where it can.
    if (RunningUnderWine() && std::filesystem::exists("Z:\\usr\\bin\\minisign", error))
        return "Z:\\usr\\bin\\minisign";
    return {};
#else
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / "minisign";
        // An empty entry, as in "/usr/local/bin::/usr/bin", would give the relative path
        // "minisign", so it is skipped.
        if (!dir.empty() && std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return {};
#endif
}

#ifdef _WIN32
// Under Wine a Linux program cannot be started: scripts/minisign-bridge runs
// the host's minisign for the tests, in the folder TAVRO_MINISIGN_BRIDGE names
// (its Unix path), with the paths among the arguments in their Unix form.
constexpr const char* kBridgeProgram = "minisign-bridge";

// An empty result means there is no bridge; MinisignProgram() decides by it.
std::string BridgeFolder()
{
    const char* folder = std::getenv("TAVRO_MINISIGN_BRIDGE");
    return folder && *folder && RunningUnderWine() ? folder : "";
}

// Z: is the root of the Unix file system in a Wine prefix.
std::filesystem::path WindowsPathOf(const std::string& unixPath)
{
    // "/tmp/bridge" becomes "Z:\tmp\bridge".
    std::string path = "Z:" + unixPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string UnixPathOf(const std::string& path)
{
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Looked up at run time because only Wine's kernel32 exports it. Without it, or when it fails,
    // the path goes back unchanged.
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    const std::wstring wide = std::filesystem::path(path).wstring();
    char* unix = toUnix ? toUnix(wide.c_str()) : nullptr;
    if (!unix)
        return path;
    std::string result = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

ProcessResult RunThroughBridge(const std::vector<std::string>& args)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = WindowsPathOf(BridgeFolder());
    // The process id keeps test programs running side by side apart, the counter the calls within
    // one: 4242-0, then 4242-1.
    const std::string id = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
    std::string request;
    for (const std::string& arg : args) {
        // Only arguments such as "C:\x" are translated; "-G" passes as it is. The request holds
        // one argument per line, so none may contain a line break.
        const bool isPath = arg.size() > 2 && std::isalpha(static_cast<unsigned char>(arg[0])) && arg[1] == ':' &&
                            arg[2] == '\\';
        request += (isPath ? UnixPathOf(arg) : arg) + "\n";
    }
    // Written under another name and then renamed, so that a reader waiting for ".args" never
    // meets a half-written request.
    WriteFileBytes(folder / (id + ".args.part"), Bytes(request));
    std::filesystem::rename(folder / (id + ".args.part"), folder / (id + ".args"));

    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code error;
    // The .rc file is the sign that the answer is there: .out and .err are read right after it
    // appears, so it has to come last.
    while (!std::filesystem::exists(folder / (id + ".rc"), error)) {
        if (std::chrono::steady_clock::now() > deadline) {
            result.timedOut = true;
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.exitCode = std::stoi(ReadText(folder / (id + ".rc")));
    result.out = ReadText(folder / (id + ".out"));
    result.err = ReadText(folder / (id + ".err"));
    for (const char* suffix : {".rc", ".out", ".err"})
        std::filesystem::remove(folder / (id + suffix), error);
    return result;
}
#endif

ProcessResult RunMinisign(const std::string& program, const std::vector<std::string>& args)
{
#ifdef _WIN32
    if (program == kBridgeProgram)
        return RunThroughBridge(args);
#endif
    return RunProcess(program, args);
}

} // namespace

std::string MinisignProgram()
{
    // Found, and it runs: a program that cannot be started (a host program
    // under an emulator that does not start them) counts as none.
    static const std::string program = [] {
        // The trial run names the program itself. Going through the overload that calls
        // MinisignProgram() would enter this static's initialisation again.
        std::string found = FindMinisign();
#ifdef _WIN32
        // A bridge folder wins over anything FindMinisign() found, TAVRO_MINISIGN included.
        if (!BridgeFolder().empty())
            found = kBridgeProgram;
#endif
        return !found.empty() && RunMinisign(found, {"-v"}).exitCode == 0 ? found : std::string();
    }();
    return program;
}

namespace {

ProcessResult RunMinisign(const std::vector<std::string>& args) { return RunMinisign(MinisignProgram(), args); }

} // namespace

MinisignKey MakeMinisignKey(const std::filesystem::path& directory, const std::string& name)
{
    MinisignKey key;
    key.publicFile = directory / (name + ".pub");
    key.secretFile = directory / (name + ".key");
    const ProcessResult made =
        RunMinisign({"-G", "-f", "-W", "-p", Native(key.publicFile), "-s", Native(key.secretFile)});
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    const std::string pub = ReadText(key.publicFile);
    key.publicKey = Line(pub, 1);
    const std::string comment = Line(pub, 0);
    // The key id is the last word of the comment line: "... public key 1A2B" gives "1A2B". With no
    // space, npos + 1 is 0 and the whole line is taken.
    key.keyId = comment.substr(comment.find_last_of(' ') + 1);
    return key;
}

void MinisignSign(const MinisignKey& key, const std::filesystem::path& file, const std::string& trustedComment,
                  bool legacy)
{
    std::vector<std::string> args = {"-S", "-s", Native(key.secretFile), "-m", Native(file), "-t", trustedComment};
    if (legacy)
        args.insert(args.begin() + 1, "-l");
    const ProcessResult signed_ = RunMinisign(args);
    // ASSERT leaves only this function; the calling test runs on unless it checks for the failure.
    ASSERT_EQ(signed_.exitCode, 0) << signed_.out << signed_.err;
}

bool MinisignVerifies(const MinisignKey& key, const std::filesystem::path& file)
{
    // A run that timed out has exit code -1 and so counts as not verified.
    return RunMinisign({"-V", "-q", "-p", Native(key.publicFile), "-m", Native(file)}).exitCode == 0;
}

} // namespace tavro::test
