/*
 * Reads which makers' keys are configured, applies them when a package is opened, and words the
 * outcome for the user. The result of ReadTrustedKeys goes into OpenPackage; the key of a refusal
 * goes through PackageErrorText, and a package's signature through SignatureSummary. Both look a
 * text up in the language file first and fall back to the table below. Nothing is kept between
 * calls.
 */
#include "update/TrustedKeys.h"

#include "lang/Ini.h"
#include "package/SignedPackage.h"

#include <sstream>

namespace tavro {

namespace {

struct EnglishText {
    const char* key;
    const char* text;
};

// The texts of the keys that language files older than the program lack;
// Language/Eng.ini carries the same ones.
constexpr EnglishText kEnglishTexts[] = {
    {kSignatureMissingKey, "The update package is not signed, and only packages signed by a trusted maker are "
                           "accepted here. Its signature file is missing:\n"},
    {kSignatureMalformedKey, "The signature file of the update package cannot be read as a minisign signature:\n"},
    {kSignatureUntrustedKey, "The update package is signed with a key that is not trusted here. The key id of "
                             "its signature:\n"},
    {kSignatureBadKey, "The signature of the update package does not match it: the package or its signature was "
                       "changed after it was signed.\n"},
    {kSignatureChangedKey, "The signature of the update package was changed after the package was opened. Open "
                           "the package again."},
    {"IDS_SIGNATURE_VERIFIED", "Signed by a trusted maker (key %1): %2"},
    {"IDS_SIGNATURE_UNCHECKED", "Signed with key %1, not checked: no trusted key is configured."},
    {"IDS_SIGNATURE_UNREADABLE", "Its signature file cannot be read, and is not checked: no trusted key is "
                                 "configured."},
};

// An empty text in the language file counts as missing; a key that the table lacks too gives an
// empty string.
std::string TextOrEnglish(const CIni& language, const std::string& key)
{
    std::string text = GetLangText(language, key);
    if (!text.empty())
        return text;
    for (const EnglishText& english : kEnglishTexts)
        if (key == english.key)
            return english.text;
    return text;
}

// %1 and %2 in `text` replaced, each where it stands.
std::string Fill(const std::string& text, const std::string& first, const std::string& second)
{
    std::string filled;
    // One pass over the template, so inserted text is not searched for placeholders: with "AB" and
    // "50%1", "%1: %2" becomes "AB: 50%1". A '%' before any other character, or at the end, is
    // copied as it is.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
            filled += text[i + 1] == '1' ? first : second;
            ++i;
        } else {
            filled += text[i];
        }
    }
    return filled;
}

std::string Shown(const std::string& comment)
{
    std::string shown;
    // The cast below matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
    // otherwise be negative, fail the comparison and be dropped.
    for (char c : comment) {
        if (c == '\t')
            shown += ' ';
        else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F)
            shown += c;
    }
    return shown;
}

} // namespace

TrustedKeys ReadTrustedKeys(const CIni& language)
{
    TrustedKeys trusted;
    const std::string value = language.ReadValue("Config", "IDC_PUBKEY");
    std::istringstream words(value);
    std::string word;
    // An empty or blank value gives no words, which leaves `configured` false. When every word is
    // refused, `configured` is true and `keys` is empty.
    while (words >> word) {
        trusted.configured = true;
        if (const auto key = minisign::ParsePublicKey(word)) {
            trusted.keys.push_back(*key);
            continue;
        }
        if (!trusted.problem.empty())
            trusted.problem += '\n';
        trusted.problem += "IDC_PUBKEY in " + language.FilePath().string() + ": " + word +
                           " is not a minisign public key (the second line of a .pub file that minisign -G wrote)";
    }
    return trusted;
}

std::optional<PackageError> OpenPackage(const std::string& path, const TrustedKeys& trusted,
                                        PackageDescription& description)
{
    // Filled apart from `description`, which is touched only once both steps have passed.
    PackageDescription read;
    if (auto error = ReadPackage(path, read))
        return error;
    // Null stands for no policy; a list whose keys were all refused goes in as an empty list, so
    // the two cases stay apart.
    if (auto error = CheckSignature(read, trusted.configured ? &trusted.keys : nullptr))
        return error;
    description = std::move(read);
    return std::nullopt;
}

std::string PackageErrorText(const CIni& language, const std::string& key) { return TextOrEnglish(language, key); }

std::string SignatureSummary(const CIni& language, const PackageSignature& signature)
{
    switch (signature.state) {
    case SignatureState::None:
        return {};
    case SignatureState::Unreadable:
        return TextOrEnglish(language, "IDS_SIGNATURE_UNREADABLE");
    case SignatureState::Unchecked:
        // There is no second value here, so a %2 in a language file's text vanishes.
        return Fill(TextOrEnglish(language, "IDS_SIGNATURE_UNCHECKED"), signature.keyId, {});
    case SignatureState::Verified:
        return Fill(TextOrEnglish(language, "IDS_SIGNATURE_VERIFIED"), signature.keyId,
                    Shown(signature.trustedComment));
    }
    return {};
}

} // namespace tavro
