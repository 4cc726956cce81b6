#pragma once
// What tavro-sim leaves behind for end-to-end tests to assert on: the flash
// image of every family ("A1.bin", "A2.bin", "C1.bin"), the request log
// ("requests.log", one line per request: time in ms, kind, bytes in
// hexadecimal) and the statuses of the 09 commands ("statuses.txt", one
// hexadecimal byte a line). Each file is replaced whole, never seen half written.

#include "sim/Instrument.h"

#include <filesystem>
#include <string>

namespace tavro::sim {

std::string FormatRequestLog(const Instrument& instrument);
std::string FormatStatuses(const Instrument& instrument);
// False with the reason when a file cannot be written.
bool DumpInstrument(const Instrument& instrument, const std::filesystem::path& directory, std::string* error);

} // namespace tavro::sim
