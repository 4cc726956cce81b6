#pragma once
// The two texts of Debian's minisign tool that a maker hands out: the public
// key (the base64 line of a .pub file) and the detached signature file
// (NAME.minisig). Reading them is ours; every cryptographic step is
// libsodium's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro::minisign {

inline constexpr size_t kKeyIdSize = 8;
inline constexpr size_t kPublicKeySize = 32;   // Ed25519
inline constexpr size_t kSignatureSize = 64;   // Ed25519
// A signature file is four short lines; anything larger is not one, and is
// refused before it is read.
inline constexpr uint64_t kMaxSignatureFileBytes = 16 * 1024;
// minisign's own limits of the two comment lines.
inline constexpr size_t kMaxUntrustedCommentBytes = 1024;
inline constexpr size_t kMaxTrustedCommentBytes = 8192;

using KeyId = std::array<uint8_t, kKeyIdSize>;

struct PublicKey {
    KeyId keyId{};
    std::array<uint8_t, kPublicKeySize> key{};
};

enum class Algorithm {
    Legacy,     // "Ed": Ed25519 over the file itself (minisign -l)
    Prehashed,  // "ED": Ed25519 over the file's BLAKE2b-512, minisign's default
};

struct SignatureFile {
    Algorithm algorithm = Algorithm::Prehashed;
    KeyId keyId{};
    std::array<uint8_t, kSignatureSize> signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    std::array<uint8_t, kSignatureSize> globalSignature{};  // over signature + trusted comment
};

// The base64 line of a public key, blanks around it allowed; nullopt when it
// is not one of minisign's Ed25519 keys.
std::optional<PublicKey> ParsePublicKey(std::string_view text);

struct SignatureReading {
    std::optional<SignatureFile> signature;
    std::string problem;  // why not, when there is none: "its second line is not base64"
};
SignatureReading ParseSignatureFile(std::string_view text);

// The key id as minisign prints it: the eight bytes as a little-endian number
// in hexadecimal, without leading zeros ("5CC5A0A3E4F8B5A7", "75008771AE637A2").
std::string KeyIdText(const KeyId& id);

// Whether the trusted comment is the one signed along with the signature.
bool VerifyTrustedComment(const SignatureFile& signature, const PublicKey& key);
// Whether the signature signs `message`: the file's bytes for the legacy
// algorithm, its BLAKE2b-512 for the prehashed one.
bool VerifyMessage(const SignatureFile& signature, const PublicKey& key, const uint8_t* message, size_t size);

// Makes libsodium ready; false when it cannot be used (then nothing verifies).
bool SodiumReady();

} // namespace tavro::minisign
