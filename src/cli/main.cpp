#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "common/Arguments.h"
#include "common/Paths.h"

#include <iostream>

#ifdef _WIN32
#include <windows.h>

namespace {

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
    PrepareConsole();
#endif
    // UTF-8 on Windows too, so a package path with any character in it reaches the engine intact.
    const std::vector<std::string> args = tavro::native::Utf8Arguments(argc, argv);
    // A lost terminal or reader costs the output, never the update under way.
    tavro::KeepGoingWhenOutputIsLost();
    const int code = tavro::RunCli(args, std::cout, std::cerr);
    tavro::RemoveTempDirectory();
    return code;
}
