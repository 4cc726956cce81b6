#pragma once
// tavro-sim as a real process beside an end-to-end test: started on a folder
// of the test's, waited for until it serves, and ended cleanly when the test
// wants its dumps. Killed, as any ChildProcess, when it goes out of scope.

#include "support/Process.h"
#include "support/SimControl.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro::test {

// The build's tavro-sim.
std::string SimProgram();

class SimProcess : public ChildProcess {
public:
    // Starts tavro-sim with --dir `dir` and then `args`, and waits at most
    // 10 s for `ready` in what it prints: by default the "serving" line of
    // its first instrument. With an empty `ready` it does not wait (a bench
    // that starts without instruments).
    explicit SimProcess(std::filesystem::path dir, const std::vector<std::string>& args = {},
                        const std::string& ready = "serving");

    // Whether `ready` came in time; tests assert it with Err() as the reason.
    bool Ready() const { return m_ready; }
    const std::filesystem::path& Dir() const { return m_dir; }

    // Asks it to write its dumps and to go on serving.
    bool Dump();
    // Asks it to end cleanly, which writes its dumps too, and waits at most
    // 10 s for the end: its exit code, empty when it did not end.
    std::optional<int> Stop();

private:
    std::filesystem::path m_dir;
    bool m_ready = false;
};

} // namespace tavro::test
