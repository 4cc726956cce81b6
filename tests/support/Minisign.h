#pragma once
// Debian's minisign, run by the tests to make key pairs and signatures as a
// maker does; no secret key is kept anywhere but in the test's scratch
// directory.

#include <filesystem>
#include <string>

namespace tavro::test {

// The minisign program: TAVRO_MINISIGN if set, else the one on the PATH (on
// Windows under Wine, the host's /usr/bin/minisign); empty when there is none.
std::string MinisignProgram();
inline constexpr const char* kNoMinisign = "Debian's minisign is not installed (scripts/deps.sh installs it)";

struct MinisignKey {
    std::filesystem::path publicFile;
    std::filesystem::path secretFile;
    std::string publicKey;  // the base64 line of the .pub file, as IDC_PUBKEY takes it
    std::string keyId;      // as minisign prints it
};

// A new key pair without a password, as NAME.pub and NAME.key in `directory`.
MinisignKey MakeMinisignKey(const std::filesystem::path& directory, const std::string& name);

// Signs `file` into FILE.minisig with minisign -S (-l for the legacy algorithm).
void MinisignSign(const MinisignKey& key, const std::filesystem::path& file, const std::string& trustedComment,
                  bool legacy = false);

// Whether minisign -V itself accepts the signature beside `file`.
bool MinisignVerifies(const MinisignKey& key, const std::filesystem::path& file);

} // namespace tavro::test
