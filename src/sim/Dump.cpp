/*
 * Writes an instrument's final state to a directory: one flash image per family, then the request
 * log and the status list. The two Format functions build the text in memory, while flash images
 * are streamed piece by piece through Visit. DumpInstrument passes each of them to WriteWhole as a
 * callback that fills an open stream, and stops at the first file that fails, leaving those
 * already written in place.
 */
#include "sim/Dump.h"

#include "common/NativeFile.h"

#include <fstream>
#include <functional>

namespace tavro::sim {

namespace fs = std::filesystem;

namespace {

// Two digits for each byte, so 0x0B becomes "0B" and a run of bytes needs no separators.
void AppendHex(std::string& out, uint8_t byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

// Writes beside the file and renames, so a reader never sees half a dump.
bool WriteWhole(const fs::path& path, const std::function<void(std::ofstream&)>& write, std::string* error)
{
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        write(out);
        // Closing flushes what is still buffered, so a full disk may show only now; the test has
        // to follow it. The file must also be closed before the rename, which Windows can refuse
        // for an open file.
        out.close();
        if (!out) {
            if (error)
                *error = "cannot write " + native::Utf8FromPath(temporary);
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        if (error)
            *error = "cannot write " + native::Utf8FromPath(path) + ": " + ec.message();
        // Reuses ec, so the message above has to be built first.
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace

std::string FormatRequestLog(const Instrument& instrument)
{
    std::string out;
    for (const LoggedRequest& request : instrument.Log()) {
        out += std::to_string(request.timeMs);
        out += ' ';
        out += request.kind;
        out += ' ';
        for (uint8_t byte : request.bytes)
            AppendHex(out, byte);
        out += '\n';
    }
    return out;
}

std::string FormatStatuses(const Instrument& instrument)
{
    std::string out;
    for (uint8_t status : instrument.StatusesReceived()) {
        AppendHex(out, status);
        out += '\n';
    }
    return out;
}

bool DumpInstrument(const Instrument& instrument, const fs::path& directory, std::string* error)
{
    std::error_code ec;
    fs::create_directories(directory, ec);
    // Judged by the result rather than by ec, so a directory that already exists is fine.
    if (!fs::is_directory(directory, ec)) {
        if (error)
            *error = "cannot create " + native::Utf8FromPath(directory);
        return false;
    }
    for (const auto& firmware : instrument.Firmwares()) {
        const FlashMemory& flash = firmware->Flash();
        const auto writeFlash = [&flash](std::ofstream& out) {
            flash.Visit(0, flash.Size(), [&out](std::span<const uint8_t> piece) {
                out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
            });
        };
        if (!WriteWhole(directory / (firmware->Name() + ".bin"), writeFlash, error))
            return false;
    }
    const std::string log = FormatRequestLog(instrument);
    const std::string statuses = FormatStatuses(instrument);
    // The returned callback holds only a reference to the text, which is why log and statuses are
    // named variables that outlive both writes.
    const auto writeText = [](const std::string& text) {
        return [&text](std::ofstream& out) { out.write(text.data(), static_cast<std::streamsize>(text.size())); };
    };
    return WriteWhole(directory / "requests.log", writeText(log), error) &&
           WriteWhole(directory / "statuses.txt", writeText(statuses), error);
}

} // namespace tavro::sim
