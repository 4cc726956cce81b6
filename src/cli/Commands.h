#pragma once
// The command line's shared pieces: the context every command receives, the
// failure a command throws, and one registration function per command (each
// in its own file). Registering a new command takes its file and one line in
// RegisterCommands (Cli.cpp).

#include "lang/Ini.h"
#include "package/Package.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>

// CLI11 is a large header: only the files that register options include it.
namespace CLI {
class App;
class Option;
}

namespace tavro {

// Exit codes, the same in every command, documented in --help, the README
// and the man page, so a script can tell what to do next. 130 (interrupted)
// is kExitInterrupted in Interrupt.h.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailed = 1;        // the update failed after something was sent; pack or extract could not write
inline constexpr int kExitUsage = 2;         // the command line was wrong
inline constexpr int kExitBadPackage = 3;    // the package is missing, unreadable or invalid; nothing sent
inline constexpr int kExitNoInstrument = 4;  // none, several and none chosen, busy or no permission; nothing sent

struct CliContext {
    CIni language;                       // attached before any command runs
    std::filesystem::path languageFile;  // --language; empty for the default
    std::filesystem::path virtualDirectory;  // --virtual; empty for USB
    std::ostream* out = nullptr;
    std::ostream* err = nullptr;

    std::ostream& Out() const { return *out; }
    std::ostream& Err() const { return *err; }
};

// Ends a command. Caught in one place, which prints the message to the error
// stream and exits with the code.
// With --json it becomes an error object whose key names the failure: the
// language file's key where the message comes from there, else one of the
// keys of its exit code (see docs/json.md).
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(int exitCode, const std::string& message, std::string key = {})
        : std::runtime_error(message), m_exitCode(exitCode), m_key(key.empty() ? KeyOfCode(exitCode) : std::move(key))
    {
    }
    int ExitCode() const { return m_exitCode; }
    const std::string& Key() const { return m_key; }

    static const char* KeyOfCode(int exitCode);

private:
    int m_exitCode;
    std::string m_key;
};

// What the user reads for a package failure: the display text of its key (the
// key itself when the language file has none), then the detail that the
// message appends, such as the path.
std::string DescribePackageError(const CIni& language, const PackageError& error);

// Validates and reads a package, and checks its signature with the language
// file's trusted keys; throws the package failure (exit 3), or for a trusted
// key that is none the usage failure (exit 2).
PackageDescription ReadPackageOrFail(const CliContext& context, const std::string& path);

// What the package's signature is, for the text output ("none",
// "verified, key 5CC5A0A3E4F8B5A7: Release 2.1", ...) and as the JSON fields
// "signature", "keyId" and "trustedComment" (with a leading comma).
std::string SignatureText(const PackageSignature& signature);
std::string SignatureJson(const PackageSignature& signature);

// The package's SHA-256 in hex, as the station log records it; throws the
// package failure (exit 3) when the file cannot be read.
std::string PackageSha256(const PackageDescription& package);
// The package event's fields after its type, as flash and verify print them:
// path, model, version, parts, the signature's fields and the SHA-256.
std::string PackageJson(const PackageDescription& package, const std::string& sha256);

// pack's --part TAG:CONFIG:DATA, split into its three fields. With drive
// letters (Windows), "C:\" or "C:/" at the start of a path is part of it.
struct PartSpecFields {
    std::string tag, config, data;
};
#ifdef _WIN32
inline constexpr bool kPathsHaveDriveLetters = true;
#else
inline constexpr bool kPathsHaveDriveLetters = false;
#endif
std::optional<PartSpecFields> SplitPartSpec(const std::string& spec, bool driveLetters);

void AddInfoCommand(CLI::App& app, CliContext& context);
void AddVerifyCommand(CLI::App& app, CliContext& context);
void AddExtractCommand(CLI::App& app, CliContext& context);
void AddPackCommand(CLI::App& app, CliContext& context);
void AddDevicesCommand(CLI::App& app, CliContext& context);
void AddFlashCommand(CLI::App& app, CliContext& context);
void AddStationCommand(CLI::App& app, CliContext& context);

// Builds the application, parses `args` (without the program name) and runs
// the chosen command; returns the exit code. Every failure ends here.
int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The language file used when --language is not given: Language/Eng.ini
// beside the executable, else the installed one.
std::filesystem::path DefaultLanguageFile();

} // namespace tavro
