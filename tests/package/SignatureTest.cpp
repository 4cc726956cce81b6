// Detached minisign signatures, made by Debian's minisign at test time and
// checked by the package's signature reader.

#include "package/Extract.h"
#include "package/Minisign.h"
#include "package/SignedPackage.h"
#include "PackageTestSupport.h"
#include "support/SigningKeys.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>

namespace tavro::test {

namespace {

// The byte of part 1's data that a change keeps within the package's own
// sums: it is moved, with the byte after it, so every sum still adds up.
void SwapTwoDataBytes(const std::string& path)
{
    PackageDescription read;
    ASSERT_FALSE(ReadPackage(path, read));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    const size_t at = read.m_dataOffset[0] + 10;
    ASSERT_NE(bytes[at], bytes[at + 1]);
    std::swap(bytes[at], bytes[at + 1]);
    WriteFileBytes(path, bytes);
}

// One bit of a base64 signature line flipped where it stays base64: the case
// of a letter among the signature's own bytes (past algorithm and key id).
void FlipSignatureBit(const std::filesystem::path& signature, size_t line)
{
    std::string text = ReadText(signature);
    size_t at = 0;
    for (size_t i = 0; i < line; ++i)
        at = text.find('\n', at) + 1;
    at += 40;
    while (!std::isalpha(static_cast<unsigned char>(text[at])))
        ++at;
    text[at] ^= 0x20;
    WriteFileBytes(signature, Bytes(text));
}

} // namespace

class Signatures : public WithSigningKeys<ScratchDirectory> {
protected:
    static minisign::PublicKey Key(const MinisignKey& key)
    {
        const auto parsed = minisign::ParsePublicKey(key.publicKey);
        EXPECT_TRUE(parsed);
        return parsed.value_or(minisign::PublicKey{});
    }

    // The package opened as the window and the command line open it.
    std::optional<PackageError> Open(const std::string& path, PackageDescription& description,
                                     const std::vector<minisign::PublicKey>* keys)
    {
        if (auto error = ReadPackage(path, description))
            return error;
        return CheckSignature(description, keys);
    }
};

TEST_F(Signatures, PublicKeysAreReadAsMinisignWritesThem)
{
    const auto key = minisign::ParsePublicKey("  " + s_maker.publicKey + "\t");
    ASSERT_TRUE(key);
    EXPECT_EQ(minisign::KeyIdText(key->keyId), s_maker.keyId);

    const std::string line = s_maker.publicKey;
    for (const std::string& bad : {std::string(), line.substr(0, line.size() - 4), line + "AAAA",
                                   "X" + line.substr(1), line.substr(0, 10) + "*" + line.substr(11),
                                   line + " " + s_other.publicKey}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(minisign::ParsePublicKey(bad));
    }
}

// Every case of a signature with trusted keys configured: what the package
// and its signature file are, which keys are trusted, and the outcome.
TEST_F(Signatures, WithTrustedKeysOnlyAGoodSignatureOfOneOfThemOpensThePackage)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& package)> prepare;  // the package is signed by the maker first
        std::vector<const MinisignKey*> trusted;
        const char* refusal;  // nullptr: verified
    };
    const std::string sig = ".minisig";
    const std::vector<Case> cases = {
        {"prehashed", [](const std::string&) {}, {&s_maker}, nullptr},
        {"legacy", [](const std::string& p) { MinisignSign(s_maker, p, "Release 2.1", true); }, {&s_maker}, nullptr},
        {"second of two keys", [](const std::string& p) { MinisignSign(s_other, p, "Release 2.1"); },
         {&s_maker, &s_other}, nullptr},
        {"first of two keys", [](const std::string&) {}, {&s_maker, &s_other}, nullptr},
        {"missing", [&](const std::string& p) { std::filesystem::remove(p + sig); }, {&s_maker},
         kSignatureMissingKey},
        {"other key", [](const std::string& p) { MinisignSign(s_other, p, "Release 2.1"); }, {&s_maker},
         kSignatureUntrustedKey},
        {"package changed within its sums", SwapTwoDataBytes, {&s_maker}, kSignatureBadKey},
        {"legacy, package changed", [](const std::string& p) {
             MinisignSign(s_maker, p, "Release 2.1", true);
             SwapTwoDataBytes(p);
         }, {&s_maker}, kSignatureBadKey},
        {"bit of the signature", [&](const std::string& p) { FlipSignatureBit(p + sig, 1); }, {&s_maker},
         kSignatureBadKey},
        {"bit of the trusted comment", [&](const std::string& p) {
             std::string text = ReadText(p + sig);
             text[text.find("Release 2.1") + 8] ^= 0x01;  // "2" becomes "3"
             WriteFileBytes(p + sig, Bytes(text));
         }, {&s_maker}, kSignatureBadKey},
        {"bit of the global signature", [&](const std::string& p) { FlipSignatureBit(p + sig, 3); }, {&s_maker},
         kSignatureBadKey},
        {"truncated", [&](const std::string& p) {
             const std::string text = ReadText(p + sig);
             WriteFileBytes(p + sig, Bytes(text.substr(0, text.size() / 2)));
         }, {&s_maker}, kSignatureMalformedKey},
        {"empty", [&](const std::string& p) { WriteFileBytes(p + sig, {}); }, {&s_maker}, kSignatureMalformedKey},
        {"oversized", [&](const std::string& p) {
             std::string text = ReadText(p + sig);
             text.append(minisign::kMaxSignatureFileBytes, '\n');
             WriteFileBytes(p + sig, Bytes(text));
         }, {&s_maker}, kSignatureMalformedKey},
        {"no signature file but a directory", [&](const std::string& p) {
             std::filesystem::remove(p + sig);
             std::filesystem::create_directory(p + sig);
         }, {&s_maker}, kSignatureMalformedKey},
        {"keys configured but none readable", [](const std::string&) {}, {}, kSignatureUntrustedKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir("tavro-signed");
        const std::string package = (dir.Path() / "update.DAT").string();
        std::string error;
        ASSERT_TRUE(WritePackage(package, SampleContents(3), &error)) << error;
        MinisignSign(s_maker, package, "Release 2.1");
        c.prepare(package);
        std::vector<minisign::PublicKey> keys;
        for (const MinisignKey* key : c.trusted)
            keys.push_back(Key(*key));

        PackageDescription opened;
        const auto refused = Open(package, opened, &keys);
        if (!c.refusal) {
            ASSERT_FALSE(refused) << refused->key << refused->detail;
            EXPECT_EQ(opened.m_signature.state, SignatureState::Verified);
            EXPECT_EQ(opened.m_signature.trustedComment, "Release 2.1");
            EXPECT_TRUE(MinisignVerifies(s_maker, package) || MinisignVerifies(s_other, package));
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->key, c.refusal);
        EXPECT_EQ(opened.m_signature.state, SignatureState::None) << "a refusal leaves the description";
    }
}

TEST_F(Signatures, AFifoIsRefusedWithoutWaitingForAWriter)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no named pipes among files; the directory case stands for it";
#endif
    const std::string package = MakePackage(SampleContents(1));
    m_scratch.MakeNonRegularFile("update.DAT.minisig");
    std::vector<minisign::PublicKey> keys = {Key(s_maker)};
    PackageDescription opened;
    const auto refused = Open(package, opened, &keys);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->key, kSignatureMalformedKey);
    // Without keys it is only reported as no signature.
    EXPECT_FALSE(Open(package, opened, nullptr));
    EXPECT_EQ(opened.m_signature.state, SignatureState::Unreadable);
}

TEST_F(Signatures, WithoutTrustedKeysThePackageOpensAndTheSignatureIsOnlyNamed)
{
    const std::string package = MakePackage(SampleContents(2));
    PackageDescription opened;
    ASSERT_FALSE(Open(package, opened, nullptr));
    EXPECT_EQ(opened.m_signature.state, SignatureState::None);

    MinisignSign(s_other, package, "Release 2.1");
    ASSERT_FALSE(Open(package, opened, nullptr));
    EXPECT_EQ(opened.m_signature.state, SignatureState::Unchecked);
    EXPECT_EQ(opened.m_signature.keyId, s_other.keyId);
    EXPECT_TRUE(opened.m_signature.trustedComment.empty()) << "nothing unchecked is shown as the maker's";

    // Even a bad signature does not refuse it: nothing was checked.
    SwapTwoDataBytes(package);
    ASSERT_FALSE(Open(package, opened, nullptr));
    EXPECT_EQ(opened.m_signature.state, SignatureState::Unchecked);
    WriteFileBytes(package + ".minisig", Bytes("untrusted comment: x\n"));
    ASSERT_FALSE(Open(package, opened, nullptr));
    EXPECT_EQ(opened.m_signature.state, SignatureState::Unreadable);
}

// The run extracts what was verified: a package swapped for another one that
// the same key signed, after it was opened, fails the part; so does a file
// swapped between the format's checks and the signature's.
TEST_F(Signatures, APackageSwappedAfterItWasCheckedIsNotExtracted)
{
    const std::string package = MakePackage(SampleContents(3));
    MinisignSign(s_maker, package, "Release 2.1");
    PackageContents otherContents = SampleContents(3);
    otherContents.parts[1].data[5] ^= 0x40;
    const std::string other = MakePackage(otherContents, "other.DAT");
    MinisignSign(s_maker, other, "Release 2.2");
    std::vector<minisign::PublicKey> keys = {Key(s_maker)};

    PackageDescription opened;
    ASSERT_FALSE(Open(package, opened, &keys));
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(ExtractPart(opened, k, Path("TEMP.INI"), Path("TEMP.BIN")).ok);
    EXPECT_TRUE(SignatureUnchanged(opened));

    OverwriteFile(other, package);
    EXPECT_TRUE(ExtractPart(opened, 0, Path("TEMP.INI"), Path("TEMP.BIN")).ok) << "part 1 is the same in both";
    const PartExtraction changed = ExtractPart(opened, 1, Path("TEMP.INI"), Path("TEMP.BIN"));
    EXPECT_FALSE(changed.ok);
    ASSERT_NE(changed.changedKey, nullptr);
    EXPECT_STREQ(changed.changedKey, "IDS_ERR_DATA_FILE2_CHECKSUM");
    EXPECT_TRUE(ReadFileBytes(Path("TEMP.BIN")).empty());

    // Only the signature changed: the run is told so.
    OverwriteFile(other + ".minisig", package + ".minisig");
    EXPECT_FALSE(SignatureUnchanged(opened));

    // Validated as one file, signature read over another one.
    PackageDescription validated;
    ASSERT_FALSE(ReadPackage(other, validated));
    validated.m_strPackagePath = MakePackage(SampleContents(3), "third.DAT");
    MinisignSign(s_maker, validated.m_strPackagePath, "Release 2.1");
    const auto refused = CheckSignature(validated, &keys);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->key, kSignatureBadKey);
}

} // namespace tavro::test
