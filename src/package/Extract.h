#pragma once
// Copies one part of a package into the two files the programmers read.

#include "package/Package.h"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavro {

inline constexpr const char* kTempIniName = "TEMP.INI";
inline constexpr const char* kTempBinName = "TEMP.BIN";

// What a region must still hold when it is copied: the package may have been
// changed since it was validated, and a part that no longer matches what was
// checked must not reach the instrument. Its sum and its hash, both taken at
// validation; for a package whose signature was checked, also the region's
// BLAKE2b as it was signed.
struct RegionCheck {
    uint32_t checksum = 0;
    bool* changed = nullptr;  // set when the copy failed because of the sum, the hash or the digest
    const RegionDigest* digest = nullptr;
    const RegionHash* hash = nullptr;
};

// Both return false when the output cannot be created, the package cannot be
// opened, the region does not lie wholly inside the package, or the bytes
// copied no longer match what was checked (the output is then left empty);
// the copy streams in bounded chunks and sums and hashes the very bytes it
// writes as it goes. A read or write error of the file system (a full disk)
// throws std::system_error, which ends the run as "Update failed.".
// The configuration is written with every LF as CR LF, all other bytes unchanged.
bool ExtractConfigFile(const std::string& packagePath, const std::filesystem::path& output,
                       uint32_t offset, uint32_t length, std::optional<RegionCheck> check = std::nullopt);
// The data file is an exact copy.
bool ExtractDataFile(const std::string& packagePath, const std::filesystem::path& output,
                     uint32_t offset, uint32_t length, std::optional<RegionCheck> check = std::nullopt);

// Both files of part `k` (0-based), each region summed and hashed again as it
// is copied (and for a verified signature, its digest computed again).
// `changedKey` names the package's checksum message of the region that no
// longer adds up, so the part fails with the message an open would have given.
struct PartExtraction {
    bool ok = false;
    const char* changedKey = nullptr;
};
PartExtraction ExtractPart(const PackageDescription& package, size_t k, const std::filesystem::path& configOutput,
                           const std::filesystem::path& dataOutput);

} // namespace tavro
