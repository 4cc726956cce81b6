/*
 * Parses minisign keys and signature files into fixed-size fields and checks Ed25519 signatures
 * through libsodium. Parsing tests form only: a SignatureFile proves nothing until VerifyMessage
 * has accepted the file's bytes or hash and VerifyTrustedComment the comment. Each step that needs
 * libsodium asks SodiumReady first and fails if it cannot be used.
 */
#include "package/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tavro::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr char kLegacyAlgorithm[2] = {'E', 'd'};
constexpr char kPrehashedAlgorithm[2] = {'E', 'D'};
// Algorithm, key id and key, or algorithm, key id and signature.
constexpr size_t kPublicKeyBytes = 2 + kKeyIdSize + kPublicKeySize;
// 2 + 8 + 64 = 74 bytes, which is 100 characters of base64; a public key's 42 bytes make 56.
constexpr size_t kSignatureBytes = 2 + kKeyIdSize + kSignatureSize;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Exactly `size` bytes from standard padded base64, nothing else in the text.
template <size_t N>
bool DecodeExactly(std::string_view text, std::array<uint8_t, N>& out)
{
    if (!SodiumReady())
        return false;
    size_t length = 0;
    // With no characters to ignore and no end pointer, libsodium refuses blanks and trailing text,
    // and data longer than N fails for lack of room. The length test then catches data that is too
    // short.
    const int result = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                                         sodium_base64_VARIANT_ORIGINAL);
    return result == 0 && length == N;
}

// The next line without its end (LF, or CR LF as an editor on Windows
// leaves it); nullopt when the text has no more.
std::optional<std::string_view> NextLine(std::string_view& text)
{
    // Only used-up text gives nullopt; an empty line gives an empty view. "a\r\nb" yields "a",
    // then "b" although no LF ends it, then nullopt.
    if (text.empty())
        return std::nullopt;
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    while (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

SignatureReading Problem(std::string problem)
{
    SignatureReading reading;
    reading.problem = std::move(problem);
    return reading;
}

} // namespace

bool SodiumReady()
{
    // The static runs the initialization once, even with several threads, and keeps its result for
    // the life of the process. sodium_init returns 1 when already done, hence the test for not
    // negative.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text)
{
    std::array<uint8_t, kPublicKeyBytes> bytes{};
    // A key carries "Ed" whichever way files are signed with it; "ED" occurs only in signatures
    // and is refused here. Blanks are trimmed at the ends only, so a whole .pub file with its
    // comment line does not parse.
    if (!DecodeExactly(TrimBlanks(text), bytes) || bytes[0] != kLegacyAlgorithm[0] || bytes[1] != kLegacyAlgorithm[1])
        return std::nullopt;
    PublicKey key;
    std::copy_n(bytes.begin() + 2, kKeyIdSize, key.keyId.begin());
    std::copy_n(bytes.begin() + 2 + kKeyIdSize, kPublicKeySize, key.key.begin());
    return key;
}

// NextLine consumes `text`, so the four lines must be taken in this order. The first fault found
// decides the problem reported.
SignatureReading ParseSignatureFile(std::string_view text)
{
    const auto untrusted = NextLine(text);
    if (!untrusted || !untrusted->starts_with(kUntrustedPrefix))
        return Problem("its first line does not start with \"untrusted comment: \"");
    // The limit counts the comment alone, without its prefix. The text is then dropped, as neither
    // signature covers it.
    if (untrusted->size() > kUntrustedPrefix.size() + kMaxUntrustedCommentBytes)
        return Problem("its untrusted comment is too long");

    const auto signatureLine = NextLine(text);
    std::array<uint8_t, kSignatureBytes> bytes{};
    if (!signatureLine || !DecodeExactly(*signatureLine, bytes))
        return Problem("its second line is not a signature in base64");
    SignatureFile signature;
    if (bytes[0] == kPrehashedAlgorithm[0] && bytes[1] == kPrehashedAlgorithm[1])
        signature.algorithm = Algorithm::Prehashed;
    else if (bytes[0] == kLegacyAlgorithm[0] && bytes[1] == kLegacyAlgorithm[1])
        signature.algorithm = Algorithm::Legacy;
    else
        return Problem("its signature algorithm is neither of minisign's");
    std::copy_n(bytes.begin() + 2, kKeyIdSize, signature.keyId.begin());
    std::copy_n(bytes.begin() + 2 + kKeyIdSize, kSignatureSize, signature.signature.begin());

    const auto trusted = NextLine(text);
    if (!trusted || !trusted->starts_with(kTrustedPrefix))
        return Problem("its third line does not start with \"trusted comment: \"");
    if (trusted->size() > kTrustedPrefix.size() + kMaxTrustedCommentBytes)
        return Problem("its trusted comment is too long");
    // Copied, since the line is only a view into the caller's text. It must stay byte for byte as
    // read, because the global signature covers it.
    signature.trustedComment = std::string(trusted->substr(kTrustedPrefix.size()));

    const auto global = NextLine(text);
    if (!global || !DecodeExactly(*global, signature.globalSignature))
        return Problem("its fourth line is not a signature in base64");
    // minisign reads four lines and nothing after them; so do we.
    SignatureReading reading;
    reading.signature = std::move(signature);
    return reading;
}

std::string KeyIdText(const KeyId& id)
{
    // minisign reads the eight bytes as a little-endian number and prints it
    // with "%" PRIX64, so a key id may be shorter than 16 digits.
    uint64_t number = 0;
    // Starts from the last byte, the most significant: an id of 01 02 followed by six zero bytes
    // becomes 0x201 and prints as "201".
    for (size_t i = id.size(); i-- > 0;)
        number = (number << 8) | id[i];
    // Sixteen digits at most, and the terminating zero.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%llX", static_cast<unsigned long long>(number));
    return digits;
}

bool VerifyTrustedComment(const SignatureFile& signature, const PublicKey& key)
{
    if (!SodiumReady())
        return false;
    // The signed message is the 64 signature bytes followed by the comment without its prefix,
    // which ties the comment to this one signature: moved to another signature, it no longer
    // verifies.
    std::vector<uint8_t> signed_(signature.signature.begin(), signature.signature.end());
    signed_.insert(signed_.end(), signature.trustedComment.begin(), signature.trustedComment.end());
    return crypto_sign_verify_detached(signature.globalSignature.data(), signed_.data(), signed_.size(),
                                       key.key.data()) == 0;
}

bool VerifyMessage(const SignatureFile& signature, const PublicKey& key, const uint8_t* message, size_t size)
{
    if (!SodiumReady())
        return false;
    // The algorithm is not consulted here, so the caller must pick the matching message: for
    // Prehashed, the 64 bytes of the BLAKE2b-512. Key ids are not compared either; a key that did
    // not sign simply fails.
    return crypto_sign_verify_detached(signature.signature.data(), message, size, key.key.data()) == 0;
}

} // namespace tavro::minisign
