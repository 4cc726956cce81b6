// The wide command line of Windows taken apart into UTF-8 arguments, as the
// command line and tavro-sim read theirs.

#include "common/Arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

// Hands whole wide command lines, program name first, to native::Utf8ArgumentsOf and compares the
// returned list: the program name is left out, quotes group words and disappear, and an empty
// quoted argument survives.
TEST(Arguments, WideCommandLineBecomesUtf8)
{
    struct Case {
        const char* name;
        const wchar_t* commandLine;
        std::vector<std::string> args;
    };
    // A hex escape swallows every hex digit after it, so the literals are split before "bung",
    // whose b would otherwise join \x00DC. The pair D83D DCE6 is one character, U+1F4E6, hence
    // four UTF-8 bytes.
    const std::vector<Case> cases = {
        {"none", L"tavro-sim.exe", {}},
        {"plain", L"tavro-sim.exe --dir C:\\sim --count 2", {"--dir", "C:\\sim", "--count", "2"}},
        {"accented folder", L"tavro-sim.exe --dir C:\\\x00DC" L"bung\\sim",
         {"--dir", "C:\\\xC3\x9C" "bung\\sim"}},
        {"quoted, with spaces and Cyrillic",
         L"\"C:\\Program Files\\tavro\\tavro-sim.exe\" --dump-dir \"D:\\\x041F\x0440\x043E\x0448\x0438\x0432\x043A\x0430 1\"",
         {"--dump-dir", "D:\\\xD0\x9F\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0 1"}},
        {"beyond the basic plane", L"x.exe \xD83D\xDCE6.dat", {"\xF0\x9F\x93\xA6.dat"}},
        {"empty argument", L"x.exe \"\" --y", {"", "--y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(native::Utf8ArgumentsOf(c.commandLine), c.args);
    }
}

} // namespace
} // namespace tavro
