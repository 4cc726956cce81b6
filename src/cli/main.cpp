#include "cli/Commands.h"
#include "common/Paths.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

namespace {

// The arguments as UTF-8, whatever the console's code page: a package path
// with any character in it reaches the engine intact.
std::vector<std::string> Utf8Arguments()
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(size > 0 ? static_cast<size_t>(size - 1) : 0, '\0');
        if (size > 1)
            WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(std::move(arg));
    }
    LocalFree(wide);
    return args;
}

// UTF-8 output, and the escapes of the progress line understood by the
// console (VT mode) rather than printed. Without a console nothing changes.
void PrepareConsole()
{
    SetConsoleOutputCP(CP_UTF8);
    for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(which);
        DWORD mode = 0;
        if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode))
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    }
}

} // namespace
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    (void)argc;
    (void)argv;
    PrepareConsole();
    const std::vector<std::string> args = Utf8Arguments();
#else
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
#endif
    const int code = tavro::RunCli(args, std::cout, std::cerr);
    tavro::RemoveTempDirectory();
    return code;
}
