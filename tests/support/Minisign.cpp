#include "support/Minisign.h"

#include "support/Files.h"
#include "support/Process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tavro::test {

namespace {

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
    if (const char* chosen = std::getenv("TAVRO_MINISIGN"); chosen && *chosen)
        return chosen;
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
        if (!dir.empty() && std::filesystem::is_regular_file(candidate, error))
            return candidate.string();
    }
    return {};
#endif
}

} // namespace

std::string MinisignProgram()
{
    // Found, and it runs: a program that cannot be started (a host program
    // under an emulator that does not start them) counts as none.
    static const std::string program = [] {
        const std::string found = FindMinisign();
        return !found.empty() && RunProcess(found, {"-v"}, 10000).exitCode == 0 ? found : std::string();
    }();
    return program;
}

MinisignKey MakeMinisignKey(const std::filesystem::path& directory, const std::string& name)
{
    MinisignKey key;
    key.publicFile = directory / (name + ".pub");
    key.secretFile = directory / (name + ".key");
    const ProcessResult made =
        RunProcess(MinisignProgram(), {"-G", "-f", "-W", "-p", Native(key.publicFile), "-s", Native(key.secretFile)});
    EXPECT_EQ(made.exitCode, 0) << made.out << made.err;
    const std::string pub = ReadText(key.publicFile);
    key.publicKey = Line(pub, 1);
    const std::string comment = Line(pub, 0);
    key.keyId = comment.substr(comment.find_last_of(' ') + 1);
    return key;
}

void MinisignSign(const MinisignKey& key, const std::filesystem::path& file, const std::string& trustedComment,
                  bool legacy)
{
    std::vector<std::string> args = {"-S", "-s", Native(key.secretFile), "-m", Native(file), "-t", trustedComment};
    if (legacy)
        args.insert(args.begin() + 1, "-l");
    const ProcessResult signed_ = RunProcess(MinisignProgram(), args);
    ASSERT_EQ(signed_.exitCode, 0) << signed_.out << signed_.err;
}

bool MinisignVerifies(const MinisignKey& key, const std::filesystem::path& file)
{
    return RunProcess(MinisignProgram(), {"-V", "-q", "-p", Native(key.publicFile), "-m", Native(file)}).exitCode == 0;
}

} // namespace tavro::test
