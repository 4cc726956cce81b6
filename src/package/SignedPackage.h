#pragma once
// A package's detached minisign signature, NAME.DAT.minisig beside it:
// reading it, and checking it over the package with the trusted keys.

#include "package/Minisign.h"
#include "package/Package.h"

#include <optional>
#include <string>
#include <vector>

namespace tavro {

// The messages of a refused signature: their language keys.
inline constexpr const char* kSignatureMissingKey = "IDS_ERR_SIGNATURE_MISSING";
inline constexpr const char* kSignatureMalformedKey = "IDS_ERR_SIGNATURE_MALFORMED";
inline constexpr const char* kSignatureUntrustedKey = "IDS_ERR_SIGNATURE_UNTRUSTED";
inline constexpr const char* kSignatureBadKey = "IDS_ERR_SIGNATURE_BAD";

// The package's legacy signature covers the file itself, which libsodium
// checks in one piece: packages larger than this are not held in memory for
// it (minisign's default algorithm has no such limit).
inline constexpr uint64_t kMaxLegacySignedBytes = 64 * 1024 * 1024;

// Where the signature of the package at `packagePath` lies.
std::string SignaturePath(const std::string& packagePath);

// Fills description.m_signature for a package that `ReadPackage` has just
// validated. Without trusted keys (`keys` null) it only reads what the
// signature file says and never refuses. With them (an empty list included:
// keys were configured but none could be read) the package passes only when
// its signature is there, names one of the keys, and verifies over the whole
// file, in one reading that also records each region's digest; the headers
// read then must be those that validation read, so the description is the
// one that was signed. A refusal leaves the description as it was.
std::optional<PackageError> CheckSignature(PackageDescription& description,
                                           const std::vector<minisign::PublicKey>* keys);

// Whether the signature file still holds what was checked when the package
// was opened; true for a package whose signature was not checked.
bool SignatureUnchanged(const PackageDescription& description);

} // namespace tavro
