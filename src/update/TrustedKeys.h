#pragma once
// The makers' keys that packages must be signed with, as the language file's
// [Config] section names them (IDC_PUBKEY: minisign public keys, the base64
// line of each .pub file, separated by blanks), and the policy that the
// window and the command line both apply when they open a package.

#include "package/Minisign.h"
#include "package/Package.h"

#include <optional>
#include <string>
#include <vector>

namespace tavro {

class CIni;

struct TrustedKeys {
    // IDC_PUBKEY names at least one key, readable or not: from then on only
    // signed packages are opened, so a mistyped key locks out instead of
    // letting every package through.
    bool configured = false;
    std::vector<minisign::PublicKey> keys;
    std::string problem;  // empty when every key was taken; one line per refused key
};

TrustedKeys ReadTrustedKeys(const CIni& language);

// Validates the package and then applies the signature policy: without
// trusted keys the signature is only read (SignatureState::Unchecked and the
// like); with them a package opens only when one of them signed it, and a
// refusal's key is one of the IDS_ERR_SIGNATURE_ keys. On failure
// `description` is left as it was.
std::optional<PackageError> OpenPackage(const std::string& path, const TrustedKeys& trusted,
                                        PackageDescription& description);

// The display text of a package refusal's key: the language file's, else for
// the keys that older language files lack the built-in English one; the
// detail is not included.
std::string PackageErrorText(const CIni& language, const std::string& key);

// The line the guidance adds about the open package's signature; empty when
// it has none. The trusted comment is the maker's text, shown with its tabs
// as blanks and other control characters left out.
std::string SignatureSummary(const CIni& language, const PackageSignature& signature);

// The run's message when the signature changed after the package was opened.
inline constexpr const char* kSignatureChangedKey = "IDS_ERR_SIGNATURE_CHANGED";

} // namespace tavro
