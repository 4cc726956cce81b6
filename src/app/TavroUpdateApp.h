#pragma once
// The application object: reads the command line, picks the HID backend, runs
// the main window modally and returns when it closes.
//
//   tavro-update [--virtual DIR] [--serial S] [--path P] [--port PORT]... [Qt's options] [PACKAGE.DAT]
//
// A package given on the command line is opened at start, so a file manager
// can open a .DAT with the updater. --virtual DIR reaches the virtual
// instruments that tavro-sim serves in DIR instead of USB.

#include <filesystem>
#include <optional>
#include <string>

namespace tavro {

struct AppArguments {
    std::string packagePath;         // empty: none
    std::filesystem::path virtualDirectory;  // empty: USB
};

// Where the language file is: beside the executable, else where the
// installation puts it; the first of the two when neither exists, so the
// window starts with empty texts rather than not at all.
std::filesystem::path FindLanguageFile(const std::filesystem::path& appDirectory,
                                       const std::filesystem::path& installedDataDirectory);

// The application's names and icon, once QApplication is up.
void ConfigureApplication();

class CTavroUpdateApp {
public:
    CTavroUpdateApp(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}
    // Runs the window; the process's exit code (2 for a bad command line).
    int InitInstance();

private:
    int& m_argc;
    char** m_argv;
};

} // namespace tavro
