/*
 * Checks a package against its detached signature and later tells whether that signature file has
 * changed. CheckSignature settles everything the signature file alone can decide, then
 * VerifyPackageBytes has ReadSigned go through the package once, collecting the signed message,
 * the headers and the region digests together. Results gather in a local PackageSignature and
 * reach the description only on a return without an error. SignatureUnchanged depends on the text
 * stored there by a verified check.
 */
#include "package/SignedPackage.h"

#include "common/NativeFile.h"
#include "common/RegularFile.h"
#include "package/Blake2b.h"
#include "package/PackageFile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tavro {

namespace {

using minisign::PublicKey;
using minisign::SignatureFile;

PackageError Refusal(const char* key, std::string detail) { return PackageError{key, std::move(detail)}; }

// One region of the package and the digest of its bytes so far.
struct SignedRegion {
    uint64_t offset;
    uint64_t length;
    Blake2b hash{kRegionDigestSize};
    uint64_t seen = 0;

    // Hashes the part of a chunk that lies in this region. For a region at offset 100 with length
    // 50, a 100-byte chunk at position 120 gives begin 120 and end 150, so its first 30 bytes are
    // hashed. Chunks must come in file order, since the digest depends on it.
    void Take(uint64_t position, const uint8_t* bytes, size_t count)
    {
        const uint64_t begin = std::max(position, offset);
        const uint64_t end = std::min(position + count, offset + length);
        // A chunk outside the region, or an empty region, ends here; the unsigned subtraction
        // below would otherwise wrap to a huge count.
        if (begin >= end)
            return;
        hash.Update(bytes + (begin - position), static_cast<size_t>(end - begin));
        seen += end - begin;
    }
};

// What one reading of the whole package gives.
struct Reading {
    bool whole = false;         // every byte of the file was read
    bool sameHeaders = false;   // the headers are those that validation read
    std::vector<uint8_t> message;  // what the signature signs
    std::array<RegionDigest, kMaxParts> cfgDigest{}, dataDigest{};
    bool regionsWhole = true;
};

Reading ReadSigned(const PackageDescription& description, std::FILE* file, uint64_t size, minisign::Algorithm algorithm)
{
    const size_t parts = description.PartsInUse();
    std::vector<SignedRegion> regions;
    // All configurations come first, then all data files; the loop that stores the digests relies
    // on this order to tell them apart by index.
    regions.reserve(2 * parts);
    for (size_t k = 0; k < parts; ++k)
        regions.push_back(SignedRegion{description.m_cfgOffset[k], description.m_cfgLength[k]});
    for (size_t k = 0; k < parts; ++k)
        regions.push_back(SignedRegion{description.m_dataOffset[k], description.m_dataLength[k]});

    Reading reading;
    const bool legacy = algorithm == minisign::Algorithm::Legacy;
    // A legacy signature is made over the file's own bytes, so they are all kept; otherwise the
    // message is the 64-byte BLAKE2b digest and memory use does not grow with the package.
    if (legacy)
        reading.message.reserve(static_cast<size_t>(size));
    Blake2b whole(64);
    std::array<uint8_t, kHeaderBytes> headers{};
    const size_t headerBytes = description.HeaderBytesInUse();
    uint64_t position = 0;
    reading.whole = package_file::ForEachChunk(file, 0, size, [&](const uint8_t* bytes, size_t count) {
        if (legacy)
            reading.message.insert(reading.message.end(), bytes, bytes + count);
        else
            whole.Update(bytes, count);
        // The headers may span several chunks. With 300 header bytes and chunks of 256, the first
        // call copies 256 and the second the remaining 44.
        if (position < headerBytes) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(count, headerBytes - position));
            std::memcpy(headers.data() + position, bytes, n);
        }
        for (SignedRegion& region : regions)
            region.Take(position, bytes, count);
        // Advanced last, because the header copy and Take both need the position of the chunk's
        // first byte.
        position += count;
    });
    if (!legacy)
        reading.message = whole.Final();
    // The size is tested first: in a shorter file the tail of `headers` would still be the zeros
    // it started with, not bytes that were read.
    reading.sameHeaders = size >= headerBytes &&
                          std::equal(headers.begin(), headers.begin() + static_cast<long>(headerBytes),
                                     description.m_headerBytes.begin());
    for (size_t i = 0; i < regions.size(); ++i) {
        SignedRegion& region = regions[i];
        // A region reaching past the end of the file has seen fewer bytes than its length; one
        // such region makes the whole reading unusable.
        reading.regionsWhole = reading.regionsWhole && region.seen == region.length;
        (i < parts ? reading.cfgDigest[i] : reading.dataDigest[i - parts]) = RegionDigestOf(region.hash);
    }
    return reading;
}

// Verifies the signature over the package's bytes and records them in `checked`.
std::optional<PackageError> VerifyPackageBytes(const PackageDescription& description, const SignatureFile& signature,
                                               const PublicKey& key, const std::string& signaturePath,
                                               PackageSignature& checked)
{
    const std::string& path = description.m_strPackagePath;
    uint64_t size = 0;
    package_file::FilePtr file = package_file::OpenForReading(path, size);
    if (!file)
        return PackageError{"IDS_ERR_OPEN_FILE_FAILED", path};
    // Decided before any byte is read, because ReadSigned reserves the full file size for a legacy
    // signature. The shift turns bytes into MiB: 67108864 >> 20 is 64.
    if (signature.algorithm == minisign::Algorithm::Legacy && size > kMaxLegacySignedBytes)
        return Refusal(kSignatureMalformedKey,
                       signaturePath + ": it uses minisign's legacy algorithm (-l), which is checked for packages of "
                                       "up to " + std::to_string(kMaxLegacySignedBytes >> 20) +
                           " MiB only; sign the package without -l");
    Reading reading;
    try {
        reading = ReadSigned(description, file.get(), size, signature.algorithm);
    } catch (const std::system_error&) {
        return PackageError{"IDS_ERR_OPEN_FILE_FAILED", path};
    }
    // Headers that differ: the file changed after it was validated, and the
    // description is not the one that was signed.
    if (!reading.whole || !reading.sameHeaders || !reading.regionsWhole ||
        !minisign::VerifyMessage(signature, key, reading.message.data(), reading.message.size()))
        return Refusal(kSignatureBadKey, signaturePath);
    // Copied only after the signature has verified, so the recorded digests belong to the very
    // bytes that were signed.
    checked.cfgDigest = reading.cfgDigest;
    checked.dataDigest = reading.dataDigest;
    return std::nullopt;
}

// Looks at the entry itself without following a link, so a dangling link counts as present and
// goes on to be read. A status that cannot be determined counts as absent.
bool Exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

} // namespace

std::string SignaturePath(const std::string& packagePath) { return packagePath + ".minisig"; }

std::optional<PackageError> CheckSignature(PackageDescription& description,
                                           const std::vector<minisign::PublicKey>* keys)
{
    const std::string signaturePath = SignaturePath(description.m_strPackagePath);
    const std::filesystem::path nativePath = native::PathFromUtf8(signaturePath);
    PackageSignature checked;
    if (!Exists(nativePath)) {
        if (keys)
            return Refusal(kSignatureMissingKey, signaturePath);
        description.m_signature = checked;
        return std::nullopt;
    }
    // A directory, a pipe or a device is no signature, and is never waited on.
    const RegularFileRead read = ReadRegularFile(nativePath, minisign::kMaxSignatureFileBytes);
    minisign::SignatureReading parsed;
    if (read.ok)
        parsed = minisign::ParseSignatureFile(read.content);
    // A failed read leaves `parsed` empty, so unreadable and unparsable files both arrive here;
    // `read.ok` picks which problem is reported.
    if (!parsed.signature) {
        if (keys)
            return Refusal(kSignatureMalformedKey, read.ok ? signaturePath + ": " + parsed.problem : read.problem);
        checked.state = SignatureState::Unreadable;
        description.m_signature = checked;
        return std::nullopt;
    }
    const SignatureFile& signature = *parsed.signature;
    checked.keyId = minisign::KeyIdText(signature.keyId);
    if (!keys) {
        checked.state = SignatureState::Unchecked;
        description.m_signature = checked;
        return std::nullopt;
    }

    // The key id only selects a candidate and proves nothing until the checks below pass. An empty
    // key list finds no candidate and is refused here.
    const auto key = std::find_if(keys->begin(), keys->end(),
                                  [&](const PublicKey& trusted) { return trusted.keyId == signature.keyId; });
    if (key == keys->end())
        return Refusal(kSignatureUntrustedKey, checked.keyId);
    // Comes before the package is read, so a trusted comment that does not verify is refused
    // without going through the whole file.
    if (!minisign::VerifyTrustedComment(signature, *key))
        return Refusal(kSignatureBadKey, signaturePath);
    if (auto error = VerifyPackageBytes(description, signature, *key, signaturePath, checked))
        return error;
    checked.state = SignatureState::Verified;
    checked.trustedComment = signature.trustedComment;
    // The exact text is kept because SignatureUnchanged compares the file with it byte for byte.
    checked.signatureText = read.content;
    description.m_signature = std::move(checked);
    return std::nullopt;
}

// Reads only the signature file again, not the package. Any difference in the text counts as a
// change, even another valid signature, and so does a file that can no longer be read.
bool SignatureUnchanged(const PackageDescription& description)
{
    const PackageSignature& signature = description.m_signature;
    if (signature.state != SignatureState::Verified)
        return true;
    const RegularFileRead read = ReadRegularFile(native::PathFromUtf8(SignaturePath(description.m_strPackagePath)),
                                                 minisign::kMaxSignatureFileBytes);
    return read.ok && read.content == signature.signatureText;
}

} // namespace tavro
