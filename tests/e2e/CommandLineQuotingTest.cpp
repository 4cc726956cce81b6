// The command lines the tests start programs with on Windows: the arguments
// come back from CommandLineToArgvW exactly as given, whatever spaces, quotes
// and backslashes they hold.

#include "support/Process.h"

#include "common/NativeFile.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

namespace tavro::test {
namespace {

std::vector<std::string> SplitBack(const std::wstring& commandLine)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::string> args;
    for (int i = 0; wide && i < count; ++i)
        args.push_back(native::Utf8FromPath(std::filesystem::path(wide[i])));
    LocalFree(wide);
    return args;
}

TEST(WindowsCommandLine, ArgumentsComeBackExactly)
{
    const std::string program = "C:\\Program Files\\tavro\\tavro-update-cli.exe";
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"flash", "--yes"},
        {""},
        {"a b", "\ttab", "new\nline"},
        {"say \"hi\"", "\"", "\"\""},
        {"C:\\dir with space\\", "C:\\plain\\", "\\\\server\\share\\"},
        {"ends in two\\\\", "\\\"", "a\\\\\"b", "\\"},
        {"--out=C:\\some dir\\", "x\"y\\z"},
        {"caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const auto& args : cases) {
        const std::wstring line = WindowsCommandLine(program, args);
        std::vector<std::string> expected = {program};
        expected.insert(expected.end(), args.begin(), args.end());
        EXPECT_EQ(SplitBack(line), expected) << native::Utf8FromPath(std::filesystem::path(line));
    }
}

} // namespace
} // namespace tavro::test
