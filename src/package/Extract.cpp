/*
 * Streams a package's regions into output files and checks, in the same pass, that the bytes are
 * still those seen at validation. ExtractPart copies the configuration, then the data, taking
 * offsets, lengths and expected values from the package description; both go through CopyRegion,
 * differing only in line-end translation. A mismatch shows only after the last chunk, when the
 * output is already written, so a failed check empties it again.
 */
#include "package/Extract.h"

#include "common/NativeFile.h"
#include "package/Blake2b.h"
#include "package/PackageFile.h"
#include "package/RegionHash.h"

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

namespace tavro {

namespace {

using package_file::FilePtr;

void WriteAll(std::FILE* output, const uint8_t* bytes, size_t count)
{
    // A short write need not set errno, so EIO stands in for zero and the exception always carries
    // a real error.
    if (count != 0 && std::fwrite(bytes, 1, count, output) != count)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "write extracted file");
}

// The output is created (or emptied) before the package is opened, so a
// package that has gone leaves an empty file behind, never a stale one.
bool CopyRegion(const std::string& packagePath, const std::filesystem::path& output, uint32_t offset,
                uint32_t length, bool crBeforeLf, const std::optional<RegionCheck>& check)
{
    FilePtr out(native::OpenStream(output, "wb"));
    uint64_t packageSize = 0;
    FilePtr package = package_file::OpenForReading(packagePath, packageSize);
    if (!out || !package)
        return false;
    // Nothing is copied from beyond the package's end: those bytes do not
    // belong to the part, and half a part is not a part.
    if (package_file::RunsPastEnd(packageSize, offset, length))
        return false;

    std::vector<uint8_t> translated;
    uint32_t sum = 0;
    std::optional<Blake2b> digest;
    if (check && check->digest)
        digest.emplace(kRegionDigestSize);
    const bool hashed = check && check->hash;
    RegionHasher hasher(hashed ? length : 0);
    const bool whole = package_file::ForEachChunk(package.get(), offset, length, [&](const uint8_t* bytes, size_t count) {
        // Sum, hash and digest all take the bytes as the package holds them, before any
        // translation: the stored values describe the region, and an inserted CR would change each
        // of them.
        sum = AddRegionBytes(sum, bytes, count);
        if (hashed)
            hasher.Add(bytes, count);
        if (digest)
            digest->Update(bytes, count);
        if (!crBeforeLf) {
            WriteAll(out.get(), bytes, count);
            return;
        }
        translated.clear();
        // Twice the chunk is the worst case, a chunk of nothing but LF. The buffer is cleared, not
        // freed, so later chunks reuse its memory.
        translated.reserve(count * 2);
        // Each LF gets a CR whatever stands before it: 41 0A becomes 41 0D 0A, and 0D 0A becomes
        // 0D 0D 0A. As no earlier byte is looked at, chunk borders need no special care.
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == '\n')
                translated.push_back('\r');
            translated.push_back(bytes[i]);
        }
        WriteAll(out.get(), translated.data(), translated.size());
    });
    // The cheap sum is compared first, and a hash or digest is finished only if what precedes it
    // matched. Without a check this is false, and only an incomplete read fails the copy.
    const bool changed = check && (sum != check->checksum || (hashed && hasher.Finish() != *check->hash) ||
                                   (digest && RegionDigestOf(*digest) != *check->digest));
    if (!whole || changed) {
        // The package shrank or changed after it was validated: leave no
        // part behind that is not the one that was checked.
        // Closed before it is emptied: closing flushes what is still buffered.
        out.reset();
        out.reset(native::OpenStream(output, "wb"));
        if (changed && check->changed)
            *check->changed = true;
        return false;
    }
    // Buffered bytes may reach the disk only here, so a full disk can first show at closing.
    // Releasing the pointer first keeps its deleter from closing the stream a second time.
    if (std::fclose(out.release()) != 0)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "close extracted file");
    return true;
}

} // namespace

bool ExtractConfigFile(const std::string& packagePath, const std::filesystem::path& output, uint32_t offset,
                       uint32_t length, std::optional<RegionCheck> check)
{
    return CopyRegion(packagePath, output, offset, length, true, check);
}

bool ExtractDataFile(const std::string& packagePath, const std::filesystem::path& output, uint32_t offset,
                     uint32_t length, std::optional<RegionCheck> check)
{
    return CopyRegion(packagePath, output, offset, length, false, check);
}

PartExtraction ExtractPart(const PackageDescription& package, size_t k, const std::filesystem::path& configOutput,
                           const std::filesystem::path& dataOutput)
{
    PartExtraction result;
    bool changed = false;
    // Without a verified signature the digest pointers stay null and CopyRegion skips BLAKE2b; the
    // sum and the hash are compared either way.
    const bool signedBytes = package.m_signature.state == SignatureState::Verified;
    if (!ExtractConfigFile(package.m_strPackagePath, configOutput, package.m_cfgOffset[k], package.m_cfgLength[k],
                           RegionCheck{package.m_cfgChecksum[k], &changed,
                                       signedBytes ? &package.m_signature.cfgDigest[k] : nullptr,
                                       &package.m_cfgHash[k]})) {
        // The key stays null when the copy failed for another reason, such as an output that
        // cannot be created.
        result.changedKey = changed ? ConfigChecksumKey(k) : nullptr;
        return result;
    }
    // If this copy fails, the configuration file already written stays in place, so only `ok`
    // tells that both outputs belong to the part.
    if (!ExtractDataFile(package.m_strPackagePath, dataOutput, package.m_dataOffset[k], package.m_dataLength[k],
                         RegionCheck{package.m_dataChecksum[k], &changed,
                                     signedBytes ? &package.m_signature.dataDigest[k] : nullptr,
                                     &package.m_dataHash[k]})) {
        result.changedKey = changed ? DataChecksumKey(k) : nullptr;
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace tavro
