#pragma once
// What differs in driving a tavro-sim process between the systems: how it is
// asked to dump or to end, and how its instruments are listed.

#include "support/Process.h"

#include <filesystem>
#include <string>

namespace tavro::test {

// Asks tavro-sim serving the folder `dir` to write its dumps: SIGUSR1, or the
// tavro-sim.dump file in the folder on Windows.
bool AskSimToDump(ChildProcess& sim, const std::filesystem::path& dir);
// Asks it to end cleanly, which writes its dumps too: SIGTERM, or the
// tavro-sim.stop file in the folder on Windows.
bool AskSimToStop(ChildProcess& sim, const std::filesystem::path& dir);

// What tavro-sim leaves in its folder for an instrument, and what the command
// line lists as its path: the socket <serial>.sock, or on Windows the marker
// <serial>.pipe that names its pipe.
#ifdef _WIN32
inline constexpr const char* kDeviceSuffix = ".pipe";
#else
inline constexpr const char* kDeviceSuffix = ".sock";
#endif
std::string DevicePath(const std::filesystem::path& dir, const std::string& serial);

// `text` as it appears inside a JSON string (the backslashes of Windows paths).
std::string JsonEscaped(const std::string& text);

} // namespace tavro::test
