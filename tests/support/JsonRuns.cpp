/*
 * Saves the runs of a command-line program that asked for JSON, one file per run with arguments,
 * exit code and output, for a validator to read. Nothing is written unless TAVRO_JSON_RUNS names a
 * directory. The overload that takes a program name lets only tavro-update-cli through to the
 * other, which checks the arguments.
 */
#include "support/JsonRuns.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace tavro::test {

namespace {

std::string JsonText(const std::string& text, bool asciiOnly)
{
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || (asciiOnly && byte >= 0x80)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace

bool AsksForJson(const std::vector<std::string>& args)
{
    for (const std::string& arg : args) {
        // What follows "--" is no option, so a "--json" there does not count. Below, grouped short
        // options such as "-vj" do.
        if (arg == "--")
            return false;
        if (arg == "--json")
            return true;
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && arg.find('j') != std::string::npos)
            return true;
    }
    return false;
}

void RecordJsonRun(const std::vector<std::string>& args, int exitCode, const std::string& out)
{
    const char* directory = std::getenv("TAVRO_JSON_RUNS");
    if (!directory || !*directory || exitCode < 0 || !AsksForJson(args))
        return;
    // The process id keeps test processes that run side by side apart, the counter the runs within
    // one process.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path path = std::filesystem::path(directory) /
                                       (std::to_string(getpid()) + "-" + std::to_string(counter++) + ".json");
    // A failure here does not throw: the file then fails to open, and the writes below do nothing.
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary);
    // Arguments are shown only: any byte beyond ASCII is escaped. The output
    // is kept as printed, which the validator reads as UTF-8.
    file << "{\"args\":[";
    for (size_t i = 0; i < args.size(); ++i)
        file << (i ? "," : "") << JsonText(args[i], true);
    file << "],\"exit\":" << exitCode << ",\"out\":" << JsonText(out, false) << "}\n";
}

void RecordJsonRun(const std::string& program, const std::vector<std::string>& args, int exitCode,
                   const std::string& out)
{
    // stem() drops the directory and an ".exe" ending, so the same name matches on Windows.
    if (std::filesystem::path(program).stem() == "tavro-update-cli")
        RecordJsonRun(args, exitCode, out);
}

} // namespace tavro::test
