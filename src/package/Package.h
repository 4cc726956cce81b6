#pragma once
// The update package (.DAT): layout, validation by region checksums, and the
// description that the window, the command line and the run share.

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tavro {

inline constexpr size_t kMaxParts = 3;

// What a valid package says. A plain value: a rejected package never changes
// the description that the caller already holds.
struct PackageDescription {
    std::string m_strPackagePath;
    std::string m_strProductModel;
    std::string m_strSoftwareVersion;
    std::array<std::string, kMaxParts> m_strKeyName;
    std::array<uint32_t, kMaxParts> m_cfgLength{};
    std::array<uint32_t, kMaxParts> m_cfgOffset{};
    std::array<uint32_t, kMaxParts> m_dataLength{};
    std::array<uint32_t, kMaxParts> m_dataOffset{};
    // The sums the data headers store, so each region can be checked again
    // while it is extracted.
    std::array<uint32_t, kMaxParts> m_cfgChecksum{};
    std::array<uint32_t, kMaxParts> m_dataChecksum{};
    uint8_t m_partCount = 0;
    std::array<std::string, kMaxParts> m_strChipTag;

    // Parts in use: 1 to 3 (a count of 0 counts as 1, above 3 as 3).
    size_t PartsInUse() const;
};

// Why a package was rejected: the language key of the message, and for
// IDS_ERR_OPEN_FILE_FAILED the path that follows its text.
struct PackageError {
    std::string key;
    std::string detail;  // appended directly after the display text; may be empty
};

// The package's message keys for a region of part `k` whose sum does not match.
const char* ConfigChecksumKey(size_t k);
const char* DataChecksumKey(size_t k);

// Adds bytes to a region checksum (each byte 0..255, modulo 2^32).
uint32_t AddRegionBytes(uint32_t sum, const uint8_t* bytes, size_t count);

// Sum of the region's bytes modulo 2^32, read in bounded chunks; 0 for an
// offset at or past the end. Bytes past the end of the file count as absent.
// The length is the stored unsigned value carried in a signed type: a length
// of 0xFFFFFFFF means 4 GiB, never -1. A read error throws std::system_error.
uint32_t RegionChecksum(std::FILE* file, uint32_t offset, int32_t length);

// Validates every checksum in order; fills `description` as it reads, so on
// failure it holds the fields read up to the failing check. A package too short
// for a header, or a used non-empty region not wholly inside the file, fails
// the check that needs the missing bytes. The file is only read.
std::optional<PackageError> ValidatePackage(const std::string& path, PackageDescription& description);
// Validates, then reads model, version and key names. On success `description`
// holds the whole package (its path made absolute, parts beyond the count
// cleared); on failure it is left untouched.
std::optional<PackageError> ReadPackage(const std::string& path, PackageDescription& description);

} // namespace tavro
