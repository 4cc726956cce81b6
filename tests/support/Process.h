#pragma once
// Running the real executables from end-to-end tests. Every wait is bounded:
// a process that outlives its time is killed and the test fails instead of
// hanging.

#include "support/ScratchDir.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

struct ProcessResult {
    int exitCode = -1;      // -1 when it did not exit normally
    bool timedOut = false;  // killed after the time-out
    std::string out;
    std::string err;
};

// Runs a program to its end, at most timeoutMs, and collects what it printed.
// Its standard input is empty (the null device on Windows). On Windows the
// text mode's "\r\n" line ends come back as "\n", here and in ChildProcess's
// Out() and Err(), so that a test expects the same text on every system.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         uint64_t timeoutMs = 20000);

// A process that runs beside the test, such as tavro-sim. Its output goes to
// files so it never blocks on a full pipe. Killed and reaped on destruction.
//
// The ways to end it, the same on every system as far as the system allows:
// Interrupt() is SIGINT, or Ctrl+C for the child's own console process group
// on Windows; Terminate() is SIGTERM, or Ctrl+Break there; Kill() is SIGKILL,
// or TerminateProcess, which no handler sees. Each is false when the process
// has ended or the event could not be sent.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Interrupt();
    bool Terminate();
    bool Kill();
#ifndef _WIN32
    // Any other signal, such as SIGUSR1.
    bool Signal(int signal);
#endif
    // The exit code (or -1 for a signal on POSIX) once it ended, empty on time-out.
    std::optional<int> Wait(uint64_t timeoutMs);
    std::string Out() const;
    std::string Err() const;

private:
    struct Native;
    std::string m_program;
    std::vector<std::string> m_args;
    ScratchDir m_outputDirectory{"tavro-child"};
    std::unique_ptr<Native> m_native;
    std::optional<int> m_exit;
};

// Whether the tests run under Wine rather than on the system itself.
bool RunningUnderWine();

// Whether Ctrl+Break reaches a child's process group. Everywhere but under
// Wine, whose console passes only Ctrl+C on to processes; there tests that
// need it skip with this reason.
bool ConsoleBreakReachesChildren();
inline constexpr const char* kNoConsoleBreak =
    "console control events other than Ctrl+C do not reach child processes under Wine";

// Polls `condition` every few milliseconds for at most timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, uint64_t timeoutMs = 10000);

#ifdef _WIN32
// The command line CreateProcessW gets for `program` and `args`: each quoted
// so that CommandLineToArgvW (and the C runtime) splits it back exactly.
std::wstring WindowsCommandLine(const std::string& program, const std::vector<std::string>& args);
#endif

// Sets an environment variable of this process (and so of the programs it
// starts) for the object's lifetime, and puts the old value back after.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_saved;
};

// The variable that names the command line's temporary directory: TMPDIR on
// POSIX, TMP on Windows.
#ifdef _WIN32
inline constexpr const char* kTempVariable = "TMP";
#else
inline constexpr const char* kTempVariable = "TMPDIR";
#endif

} // namespace tavro::test
