/*
 * Gathers the program's arguments: on Windows each wide string is measured and then converted,
 * elsewhere a range of argv is copied.
 */
#include "common/Arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace tavro::native {

#ifdef _WIN32

std::vector<std::string> Utf8ArgumentsOf(const wchar_t* commandLine)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(commandLine, &count);
    for (int i = 1; wide && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        // The measured size counts the terminating zero, so "é" measures 3 and gets a string of 2.
        // An empty argument measures 1 and is kept as an empty string.
        std::string arg(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

std::vector<std::string> Utf8Arguments(int, char**) { return Utf8ArgumentsOf(GetCommandLineW()); }

#else

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    // With argc 0 both ends are argv, which gives an empty list.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

#endif

} // namespace tavro::native
