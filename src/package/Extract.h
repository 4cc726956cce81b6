#pragma once
// Copies one part of a package into the two files the programmers read.

#include "package/Package.h"

#include <cstdint>
#include <filesystem>

namespace tavro {

inline constexpr const char* kTempIniName = "TEMP.INI";
inline constexpr const char* kTempBinName = "TEMP.BIN";

// Both return false when the output cannot be created, the package cannot be
// opened, or the region does not lie wholly inside the package (the output is
// then left empty); the copy streams in bounded chunks. A read or write error
// of the file system (a full disk) throws std::system_error, which ends the
// run as "Update failed.".
// The configuration is written with every LF as CR LF, all other bytes unchanged.
bool ExtractConfigFile(const std::string& packagePath, const std::filesystem::path& output,
                       uint32_t offset, uint32_t length);
// The data file is an exact copy.
bool ExtractDataFile(const std::string& packagePath, const std::filesystem::path& output,
                     uint32_t offset, uint32_t length);

} // namespace tavro
