/*
 * Passes dump and stop requests to a running simulator, by signal on POSIX and by creating a file
 * in its folder on Windows. Each platform therefore uses just one of the two arguments. The
 * remaining helpers build the path and JSON text that tests compare with output.
 */
#include "support/SimControl.h"

#include "common/NativeFile.h"

#include <fstream>

#ifndef _WIN32
#include <csignal>
#endif

namespace tavro::test {

namespace {

#ifdef _WIN32
bool Touch(const std::filesystem::path& file)
{
    std::ofstream out(file, std::ios::binary);
    return static_cast<bool>(out);
}
#endif

} // namespace

bool AskSimToDump(ChildProcess& sim, const std::filesystem::path& dir)
{
#ifdef _WIN32
    (void)sim;
    return Touch(dir / "tavro-sim.dump");
#else
    (void)dir;
    return sim.Signal(SIGUSR1);
#endif
}

bool AskSimToStop(ChildProcess& sim, const std::filesystem::path& dir)
{
#ifdef _WIN32
    (void)sim;
    return Touch(dir / "tavro-sim.stop");
#else
    (void)dir;
    return sim.Terminate();
#endif
}

std::string DevicePath(const std::filesystem::path& dir, const std::string& serial)
{
    return native::Utf8FromPath(dir / (serial + kDeviceSuffix));
}

std::string JsonEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        // The backslash goes in front of the character it protects: C:\a becomes C:\\a.
        if (c == '\\' || c == '"')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace tavro::test
