// Fuzzes the reader of minisign signature files and public keys with
// arbitrary texts; whatever it reads is checked against a key, so the
// verification steps see the reader's every output too.

#include "package/Minisign.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so reading past the input's end is caught.
    const std::vector<char> copy(data, data + size);
    const std::string_view text(copy.data(), copy.size());
    const tavro::minisign::SignatureReading reading = tavro::minisign::ParseSignatureFile(text);
    if (reading.signature.has_value() == reading.problem.empty()) {
        if (reading.signature) {
            const auto& signature = *reading.signature;
            if (signature.trustedComment.size() > tavro::minisign::kMaxTrustedCommentBytes)
                std::abort();
            tavro::minisign::PublicKey key;
            key.keyId = signature.keyId;
            tavro::minisign::VerifyTrustedComment(signature, key);
            tavro::minisign::VerifyMessage(signature, key, data, size);
            tavro::minisign::KeyIdText(signature.keyId);
        }
    } else {
        std::abort();  // a signature, or a reason why there is none: never both, never neither
    }
    tavro::minisign::ParsePublicKey(text);
    return 0;
}
