#pragma once
// The update package (.DAT): layout, validation by region checksums, and the
// description that the window, the command line and the run share.

#include "package/Blake2b.h"
#include "package/RegionHash.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace tavro {

inline constexpr size_t kMaxParts = 3;

// The file header and the three data headers that follow it.
inline constexpr size_t kHeaderBytes = 128 * (1 + kMaxParts);

// What the package's detached minisign signature (NAME.DAT.minisig) said when
// the package was opened.
enum class SignatureState {
    None,        // no signature file beside the package
    Unreadable,  // a file that is no signature; no key is configured, so it was let be
    Unchecked,   // a signature whose key id is known; no key is configured to check it
    Verified,    // checked with a configured key, over the very bytes this description holds
};

struct PackageSignature {
    SignatureState state = SignatureState::None;
    std::string keyId;           // of the signature, when it could be read
    std::string trustedComment;  // Verified only: the maker's signed text
    // Verified only: the signature file as it was checked, and each region's
    // BLAKE2b as it was signed; a run compares them with what it reads.
    std::string signatureText;
    std::array<RegionDigest, kMaxParts> cfgDigest{};
    std::array<RegionDigest, kMaxParts> dataDigest{};
};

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
    // A sum cannot see bytes that trade places; these hashes of the same
    // regions, taken as they were checked, can.
    std::array<RegionHash, kMaxParts> m_cfgHash{};
    std::array<RegionHash, kMaxParts> m_dataHash{};
    uint8_t m_partCount = 0;
    std::array<std::string, kMaxParts> m_strChipTag;
    // The headers as validation read them (the file header, then the data
    // headers in use), so a later reading of the file can tell it is the same.
    std::array<uint8_t, kHeaderBytes> m_headerBytes{};
    PackageSignature m_signature;

    // Parts in use: 1 to 3 (a count of 0 counts as 1, above 3 as 3).
    size_t PartsInUse() const;
    // How many of m_headerBytes validation read.
    size_t HeaderBytesInUse() const { return 128 * (1 + PartsInUse()); }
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
