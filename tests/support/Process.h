#pragma once
// Running the real executables from end-to-end tests. Every wait is bounded:
// a process that outlives its time is killed and the test fails instead of
// hanging.

#include "support/ScratchDir.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tavro::test {

struct ProcessResult {
    int exitCode = -1;      // -1 when it did not exit normally
    bool timedOut = false;  // killed after the time-out
    std::string out;
    std::string err;
};

// Runs a program to its end, at most timeoutMs, and collects what it printed.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         uint64_t timeoutMs = 20000);

// A process that runs beside the test, such as tavro-sim. Its output goes to
// files so it never blocks on a full pipe. Killed and reaped on destruction.
class ChildProcess {
public:
    ChildProcess(const std::string& program, const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Signal(int signal);
    // The exit code (or -1 for a signal) once it ended, empty on time-out.
    std::optional<int> Wait(uint64_t timeoutMs);
    std::string Out() const;
    std::string Err() const;

private:
    ScratchDir m_outputDirectory{"tavro-child"};
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};

// Polls `condition` every few milliseconds for at most timeoutMs.
bool WaitUntil(const std::function<bool()>& condition, uint64_t timeoutMs = 10000);

} // namespace tavro::test
