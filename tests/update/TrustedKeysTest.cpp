// The trusted keys from the language file's [Config] section, and the texts
// of the signature messages.

#include "lang/Ini.h"
#include "package/SignedPackage.h"
#include "support/ScratchDir.h"
#include "update/TrustedKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavro {
namespace {

// Public keys as minisign -G writes them (second line of the .pub file).
constexpr const char* kKeyA = "RWT1kIRUJUXXMhcZ0MOPGjdGtaIEscYkgv8hpvof25BrLOFInPZkgAFn";
constexpr const char* kKeyB = "RWQPVFhw2bZrBY1CH8v33NQhQVhHmZMsswx9TZ85oSCvmPEq5VnPs+Im";

TEST(ReadTrustedKeys, EveryKeyIsTakenOrRefusedByName)
{
    struct Case {
        std::string value;
        bool configured;
        size_t keys;
        std::vector<std::string> refused;  // each named in the problem
    };
    const std::string a = kKeyA, b = kKeyB;
    const std::vector<Case> cases = {
        {"", false, 0, {}},
        {"  \t ", false, 0, {}},
        {a, true, 1, {}},
        {"\"" + a + "\"", true, 1, {}},
        {a + "  \t" + b, true, 2, {}},
        {a + " RWQtoo-short " + b, true, 2, {"RWQtoo-short"}},
        {a.substr(0, 20), true, 0, {a.substr(0, 20)}},
        // A signature's base64 where a key belongs: well-formed, but no key.
        {"RUT1kIRUJUXXMlp6OoJOBuLNtXMdHs3WJVf2BWcQzHMqCXvTZHHjD+reLuhll1uBNxhA5SqttU5P2XPxpdTKUfpNSOfkLK3QzQA=",
         true, 0, {"RUT1kIRU"}},
        {a + ",", true, 0, {a + ","}},
    };
    test::ScratchDir dir("tavro-keys");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        CIni language;
        language.SetFilePath(dir.WriteFile("Eng.ini", "[Config]\nIDC_PUBKEY=" + c.value + "\n"));
        const TrustedKeys trusted = ReadTrustedKeys(language);
        EXPECT_EQ(trusted.configured, c.configured);
        EXPECT_EQ(trusted.keys.size(), c.keys);
        EXPECT_EQ(trusted.problem.empty(), c.refused.empty()) << trusted.problem;
        for (const std::string& word : c.refused) {
            EXPECT_NE(trusted.problem.find(word), std::string::npos) << trusted.problem;
            EXPECT_NE(trusted.problem.find("IDC_PUBKEY"), std::string::npos) << trusted.problem;
            EXPECT_NE(trusted.problem.find(dir.Path("Eng.ini").string()), std::string::npos) << trusted.problem;
        }
    }
}

// As minisign prints them (its .pub comment, its messages): no leading zeros.
TEST(KeyIdText, IsTheLittleEndianNumberInHexadecimal)
{
    EXPECT_EQ(minisign::KeyIdText({0xA7, 0xB5, 0xF8, 0xE4, 0xA3, 0xA0, 0xC5, 0x5C}), "5CC5A0A3E4F8B5A7");
    EXPECT_EQ(minisign::KeyIdText({0xA2, 0x37, 0xE6, 0x1A, 0x77, 0x08, 0x50, 0x07}), "75008771AE637A2");
    EXPECT_EQ(minisign::KeyIdText({}), "0");
    EXPECT_EQ(minisign::KeyIdText(minisign::ParsePublicKey(kKeyA)->keyId), "32D74525548490F5");
}

// A language file without the new keys shows the same English texts as the
// shipped one carries.
TEST(SignatureTexts, BuiltInEnglishIsTheShippedLanguageFilesText)
{
    CIni shipped, none;
    shipped.SetFilePath(std::string(TAVRO_SOURCE_DIR) + "/Language/Eng.ini");
    for (const char* key : {kSignatureMissingKey, kSignatureMalformedKey, kSignatureUntrustedKey, kSignatureBadKey,
                            kSignatureChangedKey}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(GetLangText(shipped, key).empty());
        EXPECT_EQ(PackageErrorText(none, key), GetLangText(shipped, key));
    }
    PackageSignature signature;
    EXPECT_EQ(SignatureSummary(none, signature), "");
    for (SignatureState state : {SignatureState::Unreadable, SignatureState::Unchecked, SignatureState::Verified}) {
        signature.state = state;
        signature.keyId = "32D74525548490F5";
        signature.trustedComment = "timestamp:1\tfile:a.DAT\x01";
        EXPECT_EQ(SignatureSummary(none, signature), SignatureSummary(shipped, signature));
    }
    EXPECT_EQ(SignatureSummary(none, signature),
              "Signed by a trusted maker (key 32D74525548490F5): timestamp:1 file:a.DAT");
}

} // namespace
} // namespace tavro
