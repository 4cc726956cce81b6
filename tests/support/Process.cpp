/*
 * Starts programs for the tests, collects their output and ends them within a bounded time, once
 * for Windows and once for POSIX. RunProcess starts the child through Spawn, drains two pipes
 * until they close and then fetches the exit code. ChildProcess also uses Spawn but sends the
 * output to files, and keeps the exit code in m_exit once Wait has seen the end. From then on
 * m_exit stops further signals, waits and the kill in the destructor. Both hand the run to
 * RecordJsonRun when they have its result.
 */
#include "support/Process.h"
#include "support/Files.h"
#include "support/JsonRuns.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include "common/NativeFile.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Spawn passes it on, which is how a
// ScopedEnvironment reaches the children.
extern char** environ;
#endif

namespace tavro::test {

namespace {

// The steady clock keeps deadlines from moving when the system time is set. The value is only good
// for comparing with another NowMs().
uint64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

} // namespace

#ifdef _WIN32

// Not in the anonymous namespace: ChildProcess::Native holds one.
class Handle {
public:
    Handle() = default;
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null. Turning one into
    // the other lets operator bool test for both.
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { Reset(); }
    Handle(Handle&& other) noexcept : m_handle(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        // Without this check, moving an object to itself would close the handle it should keep.
        if (this != &other) {
            Reset();
            m_handle = other.Release();
        }
        return *this;
    }
    HANDLE Get() const { return m_handle; }
    // For calls that write a handle through a pointer. What was held before is not closed, so use
    // it on an empty Handle only.
    HANDLE* Out() { return &m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    // The caller now owns the handle and has to close it.
    HANDLE Release()
    {
        HANDLE handle = m_handle;
        m_handle = nullptr;
        return handle;
    }
    void Reset()
    {
        if (m_handle)
            CloseHandle(m_handle);
        m_handle = nullptr;
    }

private:
    HANDLE m_handle = nullptr;
};

namespace {

// Compacts the text in place, dropping a '\r' only when '\n' follows: the six characters of
// "a\r\nb\rc" become the five of "a\nb\rc".
std::string WithUnixLineEnds(std::string text)
{
    size_t to = 0;
    for (size_t from = 0; from < text.size(); ++from)
        if (!(text[from] == '\r' && from + 1 < text.size() && text[from + 1] == '\n'))
            text[to++] = text[from];
    text.resize(to);
    return text;
}

std::wstring Wide(const std::string& utf8) { return native::PathFromUtf8(utf8).wstring(); }

// Reads the thread's last error, so call it before another system call can replace the code.
std::string WithWindowsError(const std::string& what)
{
    return what + " (Windows error " + std::to_string(GetLastError()) + ")";
}


// The test process needs a console of its own that its children share, for
// console control events to reach them: under Wine a program started without
// a terminal has a console that cannot carry them, so it gets a fresh one.
// Ctrl+C goes to the child's process group; should a system give it to the
// whole console, this process ignores it (its children start in groups of
// their own, where Ctrl+C is off until they turn it on).
void PrepareConsole()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (!GetConsoleWindow()) {
            FreeConsole();
            if (AllocConsole())
                if (HWND window = GetConsoleWindow())
                    ShowWindow(window, SW_HIDE);
        }
        SetConsoleCtrlHandler(nullptr, TRUE);
    });
}

// Handles become inheritable only while a child is being created, under this
// lock, and the child gets exactly its three through the attribute list: no
// other child started at the same time inherits them and keeps a pipe open.
std::mutex g_spawnLock;

// The id is also that of the child's process group, since Spawn uses CREATE_NEW_PROCESS_GROUP;
// console control events are addressed to it.
struct Started {
    Handle process;
    DWORD id = 0;
};

// The three handles stay the caller's. A caller that reads from a pipe must close its own copy of
// the write end afterwards, or it never sees the end of the output.
Started Spawn(const std::string& program, const std::vector<std::string>& args, HANDLE in, HANDLE out, HANDLE err)
{
    PrepareConsole();
    // Not const, because CreateProcessW may write into the command line buffer.
    std::wstring commandLine = WindowsCommandLine(program, args);
    const std::wstring application = Wide(program);
    HANDLE inherited[3] = {in, out, err};

    std::lock_guard lock(g_spawnLock);
    for (HANDLE handle : inherited)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports the size needed. The storage, and the
    // array of handles the list points to, must live until the process is created.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    bool ready = InitializeProcThreadAttributeList(attributes, 1, 0, &size) &&
                 UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                           sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    // If the list could not be set up, the start goes ahead without it. The child then inherits
    // every handle that is inheritable at that moment, and the lock only holds back other calls of
    // Spawn.
    startup.lpAttributeList = ready ? attributes : nullptr;
    PROCESS_INFORMATION info{};
    const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT |
                        (ready ? EXTENDED_STARTUPINFO_PRESENT : 0);
    // Wine, when busy, now and then refuses to start a program with an
    // internal error that the next try does not meet.
    bool created = false;
    std::string failure;
    for (int attempt = 0; attempt < 5 && !created; ++attempt) {
        created = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                                 nullptr, &startup.StartupInfo, &info);
        if (created)
            break;
        // The error code and the message are taken before Sleep and the cleanup below can change
        // the last error. Any other error ends the tries at once; the internal one gets up to
        // five, 200 ms apart.
        const bool transient = GetLastError() == ERROR_INTERNAL_ERROR;
        failure = WithWindowsError("cannot start " + program);
        if (!transient)
            break;
        Sleep(200);
    }
    if (ready)
        DeleteProcThreadAttributeList(attributes);
    // Done before the throw, so that a failed start leaves no handle inheritable either.
    for (HANDLE handle : inherited)
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
    if (!created)
        throw std::runtime_error(failure);
    CloseHandle(info.hThread);
    Started started;
    started.process = Handle(info.hProcess);
    started.id = info.dwProcessId;
    return started;
}

Handle NullInput()
{
    Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                          nullptr));
    if (!in)
        throw std::runtime_error(WithWindowsError("cannot open NUL"));
    return in;
}

// A file the child writes and the test reads while it does.
Handle OutputFile(const std::filesystem::path& path)
{
    // The share flags let the test open the file for reading while the child still holds it open
    // for writing.
    Handle file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error(WithWindowsError("cannot create " + path.string()));
    return file;
}

// Empty when the time ran out or the wait itself failed. The limit stays one below INFINITE, which
// would wait for ever: 5000000000 ms becomes 4294967294, where a plain cast would wrap to
// 705032704.
std::optional<int> WaitFor(HANDLE process, uint64_t timeoutMs)
{
    const DWORD wait = WaitForSingleObject(process, static_cast<DWORD>(std::min<uint64_t>(timeoutMs, INFINITE - 1)));
    if (wait != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process, &code))
        return -1;
    // Codes from 0x80000000 up turn negative, such as 0xC0000005 (access violation) into
    // -1073741819. RecordJsonRun therefore takes such a run as one without an exit code.
    return static_cast<int>(code);
}

// The exit code of a process this side ended.
constexpr UINT kKilledExitCode = 137;

} // namespace

std::wstring WindowsCommandLine(const std::string& program, const std::vector<std::string>& args)
{
    // The program's name is read up to the closing quote, with no escapes;
    // a file name cannot hold a quote anyway.
    std::wstring line = L"\"" + Wide(program) + L"\"";
    for (const std::string& utf8 : args) {
        const std::wstring arg = Wide(utf8);
        line += L' ';
        // An empty argument needs the quotes, or it would vanish from the line. Backslashes alone
        // do not call for them.
        if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
            line += arg;
            continue;
        }
        // Backslashes count only before a quote: doubled there (and before
        // the closing quote), with one more to escape a quote of the argument.
        line += L'"';
        size_t backslashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"') {
                line.append(backslashes * 2 + 1, L'\\');
            } else {
                line.append(backslashes, L'\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, uint64_t timeoutMs)
{
    Handle outRead, outWrite, errRead, errWrite;
    if (!CreatePipe(outRead.Out(), outWrite.Out(), nullptr, 0) || !CreatePipe(errRead.Out(), errWrite.Out(), nullptr, 0))
        throw std::runtime_error(WithWindowsError("cannot create pipes"));
    Handle in = NullInput();
    Started child = Spawn(program, args, in.Get(), outWrite.Get(), errWrite.Get());
    // As long as this process held a write end, the readers would never see the pipe close.
    outWrite.Reset();
    errWrite.Reset();
    in.Reset();

    // One thread per pipe: a child that fills one while the test waits on
    // the other never blocks. They end when the child (or its killing)
    // closes the pipes.
    ProcessResult result;
    // Counts the readers that are done, so that the wait below can have a deadline, which join
    // cannot. The threads use this counter and the result by reference, so both must be joined
    // before the function returns.
    std::atomic<int> drained{0};
    auto drain = [&drained](HANDLE pipe, std::string* sink) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
            sink->append(buffer, got);
        ++drained;
    };
    std::thread outReader(drain, outRead.Get(), &result.out);
    std::thread errReader(drain, errRead.Get(), &result.err);
    auto code = WaitFor(child.process.Get(), timeoutMs);
    if (!code) {
        result.timedOut = true;
        TerminateProcess(child.process.Get(), kKilledExitCode);
        // TerminateProcess only asks for the end; this waits until it has happened. exitCode keeps
        // its -1.
        WaitFor(child.process.Get(), 5000);
    } else {
        result.exitCode = *code;
    }
    // A process that inherited a pipe from the child could keep it open: the
    // reads give up after a while instead of holding the test.
    const uint64_t deadline = NowMs() + 5000;
    while (drained < 2 && NowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (drained < 2) {
        // A cancelled ReadFile fails, which ends the reader's loop and lets the join return.
        CancelIoEx(outRead.Get(), nullptr);
        CancelIoEx(errRead.Get(), nullptr);
    }
    outReader.join();
    errReader.join();
    // Converted only now that the text is whole: a "\r\n" can be split between two reads of the
    // buffer.
    result.out = WithUnixLineEnds(std::move(result.out));
    result.err = WithUnixLineEnds(std::move(result.err));
    RecordJsonRun(program, args, result.timedOut ? -1 : result.exitCode, result.out);
    return result;
}

struct ChildProcess::Native {
    Handle process;
    // Names the process group for Interrupt() and Terminate(). The open process handle keeps the
    // system from giving the id to another process.
    DWORD id = 0;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : m_program(program), m_args(args), m_native(std::make_unique<Native>())
{
    // These three close when the constructor ends; the child keeps the copies it inherited.
    Handle in = NullInput();
    Handle out = OutputFile(m_outputDirectory.Path("out"));
    Handle err = OutputFile(m_outputDirectory.Path("err"));
    Started started = Spawn(program, args, in.Get(), out.Get(), err.Get());
    m_native->process = std::move(started.process);
    m_native->id = started.id;
}

ChildProcess::~ChildProcess()
{
    // The child must be gone before the members are destroyed, as it still writes into
    // m_outputDirectory.
    if (!m_exit) {
        TerminateProcess(m_native->process.Get(), kKilledExitCode);
        WaitFor(m_native->process.Get(), 5000);
    }
}

bool ChildProcess::Interrupt()
{
    return !m_exit && GenerateConsoleCtrlEvent(CTRL_C_EVENT, m_native->id);
}

bool ChildProcess::Terminate()
{
    return !m_exit && GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_native->id);
}

bool ChildProcess::Kill() { return !m_exit && TerminateProcess(m_native->process.Get(), kKilledExitCode); }

// The first call that sees the end stores the code and records the run, so it is recorded once;
// later calls return the stored code at once. A time-out leaves m_exit empty, so the test can wait
// again.
std::optional<int> ChildProcess::Wait(uint64_t timeoutMs)
{
    if (!m_exit) {
        m_exit = WaitFor(m_native->process.Get(), timeoutMs);
        if (m_exit)
            RecordJsonRun(m_program, m_args, *m_exit, Out());
    }
    return m_exit;
}

bool RunningUnderWine()
{
    // Only Wine's ntdll exports this function.
    static const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return underWine;
}

bool ConsoleBreakReachesChildren() { return !RunningUnderWine(); }

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name))
{
    const std::wstring wideName = Wide(m_name);
    // With no buffer the call returns the size including the terminating zero, and 0 for a
    // variable that is not set; the second call returns the length without it. For "abc" that is
    // 4, then 3. A variable that is set but empty gives 1 and is saved as empty.
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring saved(size, L'\0');
        saved.resize(GetEnvironmentVariableW(wideName.c_str(), saved.data(), size));
        m_saved = native::Utf8FromPath(std::filesystem::path(saved));
    }
    // Spawn gives CreateProcessW no environment of its own, so the children get a copy of this
    // one.
    SetEnvironmentVariableW(wideName.c_str(), Wide(value).c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    const std::wstring wideName = Wide(m_name);
    // A null value removes the variable, so one that was not set before is unset again.
    SetEnvironmentVariableW(wideName.c_str(), m_saved ? Wide(*m_saved).c_str() : nullptr);
}

#else

namespace {

// The pointers lead into `program` and `args`, which must stay alive and unchanged while the array
// is used. The null at the end marks its length for posix_spawn.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args, posix_spawn_file_actions_t* actions)
{
    auto argv = Argv(program, args);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. It takes the program as a
    // path and does not search PATH.
    const int rc = posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
    return pid;
}

// WEXITSTATUS means something only after a normal exit; an end by a signal gives -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// Reaps the child if it ended before the deadline.
std::optional<int> Reap(pid_t pid, uint64_t deadlineMs)
{
    // waitpid has no time-out, so this polls. The child is checked before the deadline, so even a
    // deadline already past gives one look. If waitpid fails for another reason than an
    // interruption, the result is -1.
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            return ExitCodeOf(status);
        if (done < 0 && errno != EINTR)
            return -1;
        if (NowMs() >= deadlineMs)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args, uint64_t timeoutMs)
{
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipe ends out of children that other threads start meanwhile. The copies
    // dup2 makes in the child do not carry the flag, so its output stays open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot create pipes");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    const pid_t pid = Spawn(program, args, &actions);
    posix_spawn_file_actions_destroy(&actions);
    // With a write end still open here, read would never report the end of the output.
    close(outPipe[1]);
    close(errPipe[1]);

    ProcessResult result;
    const uint64_t deadline = NowMs() + timeoutMs;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // Ends when both pipes are closed, the time is up or poll fails. Both pipes are watched at
    // once, so a child that fills one does not block while the other is read.
    while (open > 0) {
        const uint64_t now = NowMs();
        if (now >= deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(deadline - now)) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // poll reports a closed write end even though only POLLIN is asked for; read then
            // returns what is left, and at last 0.
            if (fds[i].fd < 0 || !fds[i].revents)
                continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores a negative descriptor, so the loop goes on with the other pipe
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes are still open here only after a time-out or a failed poll.
    for (pollfd& p : fds)
        if (p.fd >= 0)
            close(p.fd);
    // Output closed: the process is ending; a killed one ends at once.
    const auto code = Reap(pid, NowMs() + 5000);
    // A program can close its output and run on. After five more seconds it is killed and counts
    // as timed out, so a call can last longer than timeoutMs by up to ten seconds.
    if (!code) {
        kill(pid, SIGKILL);
        Reap(pid, NowMs() + 5000);
        result.timedOut = true;
    } else {
        result.exitCode = *code;
    }
    // The child may have exited by itself just as its time ran out, and exitCode then holds a real
    // code. Passing -1 keeps its cut-off output from being recorded.
    RecordJsonRun(program, args, result.timedOut ? -1 : result.exitCode, result.out);
    return result;
}

struct ChildProcess::Native {
    // kill with -1 would signal every process it may reach. This value never gets there: if Spawn
    // throws, the constructor fails and neither the destructor nor Signal() can run.
    pid_t pid = -1;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : m_program(program), m_args(args), m_native(std::make_unique<Native>())
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = m_outputDirectory.Path("out").string();
    const std::string err = m_outputDirectory.Path("err").string();
    // The child opens the files itself before its program starts, so this process holds no
    // descriptor for them.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    try {
        m_native->pid = Spawn(program, args, &actions);
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        throw;
    }
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    if (!m_exit) {
        kill(m_native->pid, SIGKILL);
        // Reaping after the kill leaves no zombie behind.
        Reap(m_native->pid, NowMs() + 5000);
    }
}

// Until the child is reaped its pid stays reserved, so the signal cannot hit another process.
// Afterwards the system may give the pid away, and m_exit blocks the call.
bool ChildProcess::Signal(int signal) { return !m_exit && kill(m_native->pid, signal) == 0; }
bool ChildProcess::Interrupt() { return Signal(SIGINT); }
bool ChildProcess::Terminate() { return Signal(SIGTERM); }
bool ChildProcess::Kill() { return Signal(SIGKILL); }

std::optional<int> ChildProcess::Wait(uint64_t timeoutMs)
{
    // A child can be reaped only once; a second waitpid would fail and turn the real exit code
    // into -1.
    if (!m_exit) {
        m_exit = Reap(m_native->pid, NowMs() + timeoutMs);
        if (m_exit)
            RecordJsonRun(m_program, m_args, *m_exit, Out());
    }
    return m_exit;
}

bool RunningUnderWine() { return false; }
bool ConsoleBreakReachesChildren() { return true; }

ScopedEnvironment::ScopedEnvironment(std::string name, const std::string& value) : m_name(std::move(name))
{
    // Copied before setenv, which may invalidate the pointer from getenv. For a variable that is
    // not set m_saved stays empty, and the destructor unsets it.
    if (const char* saved = std::getenv(m_name.c_str()))
        m_saved = saved;
    ::setenv(m_name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_saved)
        ::setenv(m_name.c_str(), m_saved->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

#endif

#ifdef _WIN32
// Each call reads the file again from its start. While the child runs, the text may stop in the
// middle of a line.
std::string ChildProcess::Out() const { return WithUnixLineEnds(ReadText(m_outputDirectory.Path("out"))); }
std::string ChildProcess::Err() const { return WithUnixLineEnds(ReadText(m_outputDirectory.Path("err"))); }
#else
std::string ChildProcess::Out() const { return ReadText(m_outputDirectory.Path("out")); }
std::string ChildProcess::Err() const { return ReadText(m_outputDirectory.Path("err")); }
#endif

bool WaitUntil(const std::function<bool()>& condition, uint64_t timeoutMs)
{
    const uint64_t deadline = NowMs() + timeoutMs;
    // The condition is checked before the time, so it runs at least once, even with a timeoutMs of
    // 0. A call to it is not interrupted, so the limit holds only for a condition that returns
    // quickly.
    for (;;) {
        if (condition())
            return true;
        if (NowMs() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace tavro::test
