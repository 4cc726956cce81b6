#include "package/Package.h"

#include "common/Wire.h"
#include "package/PackageFile.h"
#include "package/PackageFormat.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <filesystem>
#include <system_error>

namespace tavro {

namespace fmt = package_format;
using package_file::FilePtr;

static_assert(fmt::DataHeaderPosition(kMaxParts) == kHeaderBytes);

size_t PackageDescription::PartsInUse() const
{
    if (m_partCount == 0)
        return 1;
    return m_partCount > kMaxParts ? kMaxParts : m_partCount;
}

namespace {

// Eight bytes at a time: two masks split a word into four 16-bit lanes that
// hold pair sums; 128 rounds cannot overflow a lane (128 * 510).
uint32_t AddBytesByWords(uint32_t sum, const uint8_t*& bytes, size_t& count)
{
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    while (count >= 8) {
        const size_t words = count / 8 < 128 ? count / 8 : 128;
        uint64_t lanes = 0;
        for (size_t i = 0; i < words; ++i) {
            uint64_t word;
            std::memcpy(&word, bytes + i * 8, 8);
            lanes += (word & kLowBytes) + ((word >> 8) & kLowBytes);
        }
        sum += static_cast<uint32_t>((lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) +
                                     (lanes >> 48));
        bytes += words * 8;
        count -= words * 8;
    }
    return sum;
}

#if defined(__SSE2__)
// Sixty-four bytes a round: the sum of absolute differences against zero adds
// each group of eight bytes into a 64-bit lane, which cannot overflow for any
// region the format can describe.
uint32_t AddBytesByVectors(uint32_t sum, const uint8_t*& bytes, size_t& count)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero, b = zero, c = zero, d = zero;
    while (count >= 64) {
        const auto* p = reinterpret_cast<const __m128i*>(bytes);
        a = _mm_add_epi64(a, _mm_sad_epu8(_mm_loadu_si128(p), zero));
        b = _mm_add_epi64(b, _mm_sad_epu8(_mm_loadu_si128(p + 1), zero));
        c = _mm_add_epi64(c, _mm_sad_epu8(_mm_loadu_si128(p + 2), zero));
        d = _mm_add_epi64(d, _mm_sad_epu8(_mm_loadu_si128(p + 3), zero));
        bytes += 64;
        count -= 64;
    }
    const __m128i total = _mm_add_epi64(_mm_add_epi64(a, b), _mm_add_epi64(c, d));
    uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), total);
    return sum + static_cast<uint32_t>(halves[0] + halves[1]);
}
#endif

} // namespace

uint32_t AddRegionBytes(uint32_t sum, const uint8_t* bytes, size_t count)
{
#if defined(__SSE2__)
    sum = AddBytesByVectors(sum, bytes, count);
#endif
    sum = AddBytesByWords(sum, bytes, count);
    while (count-- > 0)
        sum += *bytes++;
    return sum;
}

namespace {

struct RegionSum {
    uint32_t sum = 0;
    bool whole = false;  // the file held the whole region
    RegionHash hash;
};

// A sum modulo 2^32 does not depend on the order of its terms: each lane sums
// its half of the region and the two are added. The hash keeps one state per
// lane, so it is taken in the same pass.
RegionSum SumInAnyOrder(std::FILE* file, uint64_t offset, uint64_t length, bool withHash)
{
    uint32_t lanes[2] = {0, 0};
    RegionHasher hasher(withHash ? length : 0);
    RegionSum result;
    result.whole = package_file::ForEachChunkInAnyOrder(file, offset, length, [&](int lane, const uint8_t* bytes, size_t count) {
        lanes[lane] = AddRegionBytes(lanes[lane], bytes, count);
        if (withHash)
            hasher.AddToLane(lane, bytes, count);
    });
    result.sum = lanes[0] + lanes[1];
    if (withHash)
        result.hash = hasher.Finish();
    return result;
}

} // namespace

uint32_t RegionChecksum(std::FILE* file, uint32_t offset, int32_t length)
{
    // Lengths are stored unsigned; a length with the top bit set is a large
    // region, never a negative one.
    const auto wanted = static_cast<uint32_t>(length);
    if (::fseeko(file, 0, SEEK_END) != 0)
        package_file::ThrowReadError("seek in package");
    const auto fileSize = static_cast<uint64_t>(::ftello(file));
    if (offset >= fileSize)
        return 0;
    const uint64_t available = fileSize - offset < wanted ? fileSize - offset : wanted;
    return SumInAnyOrder(file, offset, available, false).sum;
}

namespace {

std::string FieldText(const uint8_t* field, size_t size)
{
    const void* zero = std::memchr(field, 0, size);
    const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - field) : size;
    return std::string(reinterpret_cast<const char*>(field), length);
}

PackageError Failure(const char* key) { return PackageError{key, {}}; }

PackageError OpenFailure(const std::string& path) { return PackageError{"IDS_ERR_OPEN_FILE_FAILED", path}; }

// A used region passes when it lies wholly inside the file and its bytes sum
// to the stored value. An empty region sums to 0 wherever it points. The
// hash of the bytes checked goes to `hash`.
bool RegionMatches(std::FILE* file, uint64_t fileSize, uint32_t offset, uint32_t length, uint32_t stored,
                   RegionHash& hash)
{
    if (package_file::RunsPastEnd(fileSize, offset, length))
        return false;
    const RegionSum summed = SumInAnyOrder(file, offset, length, true);
    hash = summed.hash;
    return summed.whole && summed.sum == stored;
}

bool HeaderMatches(const uint8_t* header)
{
    return AddRegionBytes(0, header, fmt::kHeaderSummedLength) == wire::GetU32(header + fmt::kHeaderChecksumOffset);
}

// Every check in its fixed order: file header, the data headers in use, their
// configuration files, then their data files. A header that the file is too
// short to hold fails that header's check.
std::optional<PackageError> ValidateOpenFile(std::FILE* file, uint64_t fileSize, PackageDescription& description,
                                             uint8_t (&fileHeader)[fmt::kFileHeaderSize])
{
    if (!package_file::ReadAt(file, 0, fileHeader, fmt::kFileHeaderSize))
        return Failure("IDS_ERR_FILE_HDR_CHECKSUM");
    description.m_partCount = fileHeader[fmt::kPartCountOffset];
    std::memcpy(description.m_headerBytes.data(), fileHeader, fmt::kFileHeaderSize);
    if (!HeaderMatches(fileHeader))
        return Failure("IDS_ERR_FILE_HDR_CHECKSUM");

    const size_t parts = description.PartsInUse();
    uint8_t dataHeaders[kMaxParts][fmt::kDataHeaderSize];
    for (size_t k = 0; k < parts; ++k) {
        uint8_t* header = dataHeaders[k];
        if (!package_file::ReadAt(file, fmt::DataHeaderPosition(k), header, fmt::kDataHeaderSize) ||
            !HeaderMatches(header))
            return Failure("IDS_ERR_DATA_HDR_CHECKSUM");
        std::memcpy(description.m_headerBytes.data() + fmt::DataHeaderPosition(k), header, fmt::kDataHeaderSize);
        description.m_strChipTag[k] = FieldText(header + fmt::kChipTagOffset, fmt::kChipTagSize);
    }

    for (size_t k = 0; k < parts; ++k) {
        const uint8_t* header = dataHeaders[k];
        description.m_cfgOffset[k] = wire::GetU32(header + fmt::kConfigOffsetField);
        description.m_cfgLength[k] = wire::GetU32(header + fmt::kConfigLengthField);
        description.m_cfgChecksum[k] = wire::GetU32(header + fmt::kConfigChecksumField);
        if (!RegionMatches(file, fileSize, description.m_cfgOffset[k], description.m_cfgLength[k],
                           description.m_cfgChecksum[k], description.m_cfgHash[k]))
            return Failure(ConfigChecksumKey(k));
    }

    for (size_t k = 0; k < parts; ++k) {
        const uint8_t* header = dataHeaders[k];
        description.m_dataOffset[k] = wire::GetU32(header + fmt::kDataOffsetField);
        description.m_dataLength[k] = wire::GetU32(header + fmt::kDataLengthField);
        description.m_dataChecksum[k] = wire::GetU32(header + fmt::kDataChecksumField);
        if (!RegionMatches(file, fileSize, description.m_dataOffset[k], description.m_dataLength[k],
                           description.m_dataChecksum[k], description.m_dataHash[k]))
            return Failure(DataChecksumKey(k));
    }
    return std::nullopt;
}

} // namespace

const char* ConfigChecksumKey(size_t k)
{
    static constexpr const char* kKeys[kMaxParts] = {"IDS_ERR_CNFG_FILE1_CHECKSUM", "IDS_ERR_CNFG_FILE2_CHECKSUM",
                                                     "IDS_ERR_CNFG_FILE3_CHECKSUM"};
    return kKeys[k];
}

const char* DataChecksumKey(size_t k)
{
    static constexpr const char* kKeys[kMaxParts] = {"IDS_ERR_DATA_FILE1_CHECKSUM", "IDS_ERR_DATA_FILE2_CHECKSUM",
                                                     "IDS_ERR_DATA_FILE3_CHECKSUM"};
    return kKeys[k];
}

std::optional<PackageError> ValidatePackage(const std::string& path, PackageDescription& description)
{
    uint64_t fileSize = 0;
    FilePtr file = package_file::OpenForReading(path, fileSize);
    if (!file)
        return OpenFailure(path);
    try {
        uint8_t fileHeader[fmt::kFileHeaderSize];
        return ValidateOpenFile(file.get(), fileSize, description, fileHeader);
    } catch (const std::system_error&) {
        return OpenFailure(path);  // the file system failed to deliver the bytes
    }
}

std::optional<PackageError> ReadPackage(const std::string& path, PackageDescription& description)
{
    // One open for the checks and the texts, so both come from the same file,
    // and a fresh description, so a rejected package changes nothing.
    uint64_t fileSize = 0;
    FilePtr file = package_file::OpenForReading(path, fileSize);
    if (!file)
        return OpenFailure(path);
    PackageDescription read;
    uint8_t header[fmt::kFileHeaderSize];
    try {
        if (auto error = ValidateOpenFile(file.get(), fileSize, read, header))
            return error;
    } catch (const std::system_error&) {
        return OpenFailure(path);
    }
    for (size_t k = 0; k < kMaxParts; ++k)
        read.m_strKeyName[k] = FieldText(header + fmt::kKeyNameOffset + k * fmt::kKeyNameSize, fmt::kKeyNameSize);
    read.m_strProductModel = FieldText(header + fmt::kModelOffset, fmt::kModelSize);
    read.m_strSoftwareVersion = FieldText(header + fmt::kVersionOffset, fmt::kVersionSize);
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    read.m_strPackagePath = error ? path : absolute.lexically_normal().string();
    description = std::move(read);
    return std::nullopt;
}

} // namespace tavro
