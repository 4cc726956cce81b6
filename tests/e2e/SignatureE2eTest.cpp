// Signed packages through the real command line against a real tavro-sim
// process: keys and signatures made by Debian's minisign at test time, the
// trusted keys in the language file's [Config] section. Every refusal comes
// before anything reaches the instrument and leaves nothing in the
// temporary directory.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SigningKeys.h"
#include "support/SimProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// A bit of a base64 line flipped where it stays base64: the case of a letter
// past the algorithm and the key id.
void FlipBase64Bit(const fs::path& signature, size_t line)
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

class SignatureE2e : public WithSigningKeys<> {
protected:
    void SetUp() override
    {
        WithSigningKeys::SetUp();
        if (IsSkipped())
            return;
        fs::create_directories(Tmp());
        fs::create_directories(Sockets());
    }

    // A package of two parts; `flip` changes one data byte, so two of them
    // differ only there.
    std::string MakePackage(const std::string& name, uint8_t flip = 0)
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "", ""}, {}};
        std::vector<uint8_t> c1 = Pattern(70000, 3);
        c1[1000] ^= flip;
        contents.parts.push_back({"A1", DemoConfig("A1.ini"), Pattern(10000, 1), {}, {}});
        contents.parts.push_back({"C1", DemoConfig("C1.ini"), c1, {}, {}});
        const fs::path path = temp.Path() / name;
        std::string error;
        EXPECT_TRUE(WritePackage(path, contents, &error)) << error;
        return path.string();
    }

    // The shipped language file with IDC_PUBKEY set to `keys`.
    std::string Language(const std::string& keys)
    {
        std::string text = ReadText(fs::path(TAVRO_SOURCE_DIR) / "Language" / "Eng.ini");
        const size_t at = text.find("IDC_PUBKEY=");
        text.insert(at + 11, keys);
        const fs::path path = temp.Path() / "Eng.ini";
        WriteFileBytes(path, Bytes(text));
        return path.string();
    }

    std::unique_ptr<SimProcess> StartSim()
    {
        const std::vector<std::string> args = {"--dump-dir", Dumps().string(), "--erase-ms", "20"};
        auto sim = std::make_unique<SimProcess>(Sockets(), args);
        EXPECT_TRUE(sim->Ready()) << sim->Err();
        return sim;
    }
    void StopSim(SimProcess& sim) { ASSERT_TRUE(sim.Stop()); }

    std::string Left() const
    {
        std::string left;
        for (const auto& entry : fs::recursive_directory_iterator(Tmp()))
            left += " " + entry.path().string();
        return left;
    }

    std::string Sockets() const { return (temp.Path() / "sockets").string(); }
    fs::path Dumps() const { return temp.Path() / "dumps"; }
    fs::path Tmp() const { return temp.Path() / "tmp"; }

    ScratchDir temp{"tavro-signed-e2e"};
};

struct RefusalCase {
    const char* name;
    std::function<void(const std::string& package)> prepare;  // after the maker signed it
    const char* key;   // of the JSON error
    const char* says;  // in its message
};

// Each bad signature with the maker's key trusted: exit 3, its own message,
// nothing sent to the instrument that waits there, nothing left.
TEST_F(SignatureE2e, EveryBadSignatureIsRefusedBeforeAnythingIsSent)
{
    const std::string sig = ".minisig";
    const std::vector<RefusalCase> cases = {
        {"missing", [&](const std::string& p) { fs::remove(p + sig); }, "IDS_ERR_SIGNATURE_MISSING",
         "Its signature file is missing:\n"},
        {"other key", [](const std::string& p) { MinisignSign(s_other, p, "Release 2.1"); },
         "IDS_ERR_SIGNATURE_UNTRUSTED", "not trusted here"},
        {"a bit of the package", [](const std::string& p) {
             std::vector<uint8_t> bytes = ReadFileBytes(p);
             bytes[bytes.size() - 1] ^= 0x01;
             WriteFileBytes(p, bytes);
         }, "IDS_ERR_DATA_FILE2_CHECKSUM", "checksum of the data of part 2"},
        {"two bytes of the package swapped", [](const std::string& p) {
             std::vector<uint8_t> bytes = ReadFileBytes(p);
             std::swap(bytes[bytes.size() - 1], bytes[bytes.size() - 2]);
             WriteFileBytes(p, bytes);
         }, "IDS_ERR_SIGNATURE_BAD", "does not match it"},
        {"a bit of the signature", [&](const std::string& p) { FlipBase64Bit(p + sig, 1); }, "IDS_ERR_SIGNATURE_BAD",
         "does not match it"},
        {"a bit of the trusted comment", [&](const std::string& p) {
             std::string text = ReadText(p + sig);
             text[text.find("Release 2.1") + 8] ^= 0x01;
             WriteFileBytes(p + sig, Bytes(text));
         }, "IDS_ERR_SIGNATURE_BAD", "does not match it"},
        {"truncated", [&](const std::string& p) {
             const std::string text = ReadText(p + sig);
             WriteFileBytes(p + sig, Bytes(text.substr(0, text.size() - 30)));
         }, "IDS_ERR_SIGNATURE_MALFORMED", "fourth line"},
        {"oversized", [&](const std::string& p) {
             WriteFileBytes(p + sig, Bytes(ReadText(p + sig) + std::string(20000, '#')));
         }, "IDS_ERR_SIGNATURE_MALFORMED", "KiB"},
        {"a directory", [&](const std::string& p) {
             fs::remove(p + sig);
             fs::create_directory(p + sig);
         }, "IDS_ERR_SIGNATURE_MALFORMED", "not a regular file"},
        {"a named pipe", [&](const std::string& p) {
             fs::remove(p + sig);
             temp.MakeNonRegularFile(fs::path(p + sig).filename().string());
         }, "IDS_ERR_SIGNATURE_MALFORMED", "not a regular file"},
    };
    const std::string language = Language(s_maker.publicKey);
    auto sim = StartSim();
    const ScopedEnvironment privateTmp(kTempVariable, Tmp().string());
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (std::string(c.name) == "a named pipe")
            continue;  // Windows has no named pipe in the file system
#endif
        const std::string package = MakePackage("update.DAT");
        fs::remove_all(package + sig);
        MinisignSign(s_maker, package, "Release 2.1");
        c.prepare(package);
        const ProcessResult run = RunProcess(
            TAVRO_CLI_PATH, {"--language", language, "flash", package, "--virtual", Sockets(), "--json"}, 60000);
        EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
        EXPECT_NE(run.out.find(std::string("{\"type\":\"error\",\"code\":3,\"key\":\"") + c.key + "\""),
                  std::string::npos)
            << run.out;
        const ProcessResult text = RunProcess(TAVRO_CLI_PATH, {"--language", language, "verify", package});
        EXPECT_EQ(text.exitCode, 3);
        EXPECT_NE(text.err.find(c.says), std::string::npos) << text.err;
        EXPECT_EQ(Left(), "");
        fs::remove_all(package + sig);
    }
    StopSim(*sim);
    EXPECT_EQ(ReadText(Dumps() / "requests.log"), "") << "a refused package sent something";
}

// Signed with either algorithm, or with either of two trusted keys: the
// package updates the instrument, and the command line names the maker's
// trusted comment.
TEST_F(SignatureE2e, ASignedPackageUpdatesTheInstrument)
{
    struct Case {
        const char* name;
        const MinisignKey* signer;
        bool legacy;
    };
    const std::string language = Language(s_maker.publicKey + " " + s_other.publicKey);
    for (const Case& c : {Case{"prehashed, first key", &s_maker, false}, Case{"legacy, first key", &s_maker, true},
                          Case{"prehashed, second key", &s_other, false}}) {
        SCOPED_TRACE(c.name);
        const std::string package = MakePackage("update.DAT");
        MinisignSign(*c.signer, package, "Release 2.1", c.legacy);
        auto sim = StartSim();
        const ProcessResult run =
            RunProcess(TAVRO_CLI_PATH, {"--language", language, "flash", package, "--virtual", Sockets()}, 60000);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("signature: verified, key " + c.signer->keyId + ": Release 2.1"), std::string::npos)
            << run.out;
        StopSim(*sim);
        EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "00\n");
        fs::remove_all(Dumps());
    }
}

// No key configured: signed or not, any valid package opens as before; info
// names the signature's key and calls it unchecked. A key that is no key
// stops every command that opens a package, naming it.
TEST_F(SignatureE2e, WithoutKeysTheSignatureIsNamedAndAMalformedKeyIsRefused)
{
    const std::string package = MakePackage("update.DAT");
    const std::string none = Language("");
    ProcessResult info = RunProcess(TAVRO_CLI_PATH, {"--language", none, "info", package});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Signature: none\n"), std::string::npos) << info.out;

    MinisignSign(s_other, package, "Release 2.1");
    info = RunProcess(TAVRO_CLI_PATH, {"--language", none, "info", package, "--json"});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("\"signature\":\"unchecked\",\"keyId\":\"" + s_other.keyId + "\",\"trustedComment\":\"\""),
              std::string::npos)
        << info.out;
    const ProcessResult verify = RunProcess(TAVRO_CLI_PATH, {"--language", none, "verify", package});
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
    EXPECT_NE(verify.out.find("Signature: key " + s_other.keyId + ", not checked"), std::string::npos) << verify.out;

    const std::string bad = Language(s_maker.publicKey + " RWQnot-a-key");
    for (const char* command : {"info", "verify", "flash"}) {
        SCOPED_TRACE(command);
        const ProcessResult run = RunProcess(TAVRO_CLI_PATH, {"--language", bad, command, package});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("IDC_PUBKEY in " + bad + ": RWQnot-a-key is not a minisign public key"),
                  std::string::npos)
            << run.err;
    }
}

// The run extracts what was verified: the package, or its signature, swapped
// for another that the same key signed after the command opened it (while it
// waits for the instrument), fails before the changed part is sent.
TEST_F(SignatureE2e, APackageSwappedAfterOpeningFailsThePart)
{
    struct Case {
        const char* name;
        bool package, signature;  // which of the two is swapped
        const char* says;
    };
    const std::string language = Language(s_maker.publicKey);
    const ScopedEnvironment privateTmp(kTempVariable, Tmp().string());
    for (const Case& c : {Case{"package", true, false, "checksum of the data of part 2 does not match"},
                          Case{"signature only", false, true, "signature of the update package was changed after"}}) {
        SCOPED_TRACE(c.name);
        const std::string package = MakePackage("update.DAT");
        MinisignSign(s_maker, package, "Release 2.1");
        const std::string other = MakePackage("other.DAT", 0x40);
        MinisignSign(s_maker, other, "Release 2.2");

        ChildProcess flash(TAVRO_CLI_PATH,
                           {"--language", language, "flash", package, "--virtual", Sockets(), "--wait=30"});
        ASSERT_TRUE(WaitUntil([&] { return flash.Out().find("Waiting for the instrument") != std::string::npos; }))
            << flash.Out() << flash.Err();
        if (c.package)
            OverwriteFile(other, package);
        if (c.signature)
            OverwriteFile(other + ".minisig", package + ".minisig");
        auto sim = StartSim();
        const auto exit = flash.Wait(60000);
        ASSERT_TRUE(exit.has_value());
        EXPECT_EQ(*exit, 1) << flash.Out() << flash.Err();
        EXPECT_NE(flash.Out().find(c.says), std::string::npos) << flash.Out();
        StopSim(*sim);
        EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "01\n");
        EXPECT_EQ(ReadText(Dumps() / "requests.log").find(" c1."), std::string::npos) << "part 2 reached the instrument";
        EXPECT_EQ(Left(), "");
        fs::remove_all(Dumps());
    }
}

} // namespace
} // namespace tavro::test
