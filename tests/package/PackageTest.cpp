// Package validation: every check in its order, the message each failure
// names, and what the description holds afterwards.

#include "package/Extract.h"
#include "package/Package.h"
#include "package/PackageFile.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>


namespace tavro {
namespace {

namespace fmt = package_format;
using test::Bytes;
using test::ReadFileBytes;
using test::Reseal;
using test::SampleContents;
using test::WriteFileBytes;

// Builds packages from sample contents, damages or cuts chosen bytes, and checks which error key
// validation returns. The order these tests pin down is file header, data headers of the parts in
// use, their configurations, then their data, so the earliest broken stage decides the message.
// Tests that need positions first read an intact package and take the offsets from its
// description. Edits inside a header must be followed by Reseal when a later check is the one
// under test. The closing tests exercise the byte sum on its own, without a package.
class PackageValidation : public test::ScratchDirectory {
protected:
    // Rewrites the package after `change` edited its bytes.
    std::optional<PackageError> ReadChanged(const std::string& path,
                                            const std::function<void(std::vector<uint8_t>&)>& change)
    {
        std::vector<uint8_t> bytes = ReadFileBytes(path);
        change(bytes);
        WriteFileBytes(path, bytes);
        // This description is discarded and only the error goes back; a test that wants the fields
        // must read the path again.
        PackageDescription description;
        return ReadPackage(path, description);
    }
};

TEST_F(PackageValidation, RoundTripsOneTwoAndThreeParts)
{
    for (size_t count = 1; count <= 3; ++count) {
        SCOPED_TRACE(count);
        const PackageContents contents = SampleContents(count);
        const std::string path = MakePackage(contents);
        PackageDescription description;
        ASSERT_EQ(ReadPackage(path, description), std::nullopt);
        EXPECT_EQ(description.m_strPackagePath, path);
        EXPECT_EQ(description.m_strProductModel, "TV-300");
        EXPECT_EQ(description.m_strSoftwareVersion, "2.07");
        EXPECT_EQ(description.m_strKeyName, contents.keyNames);
        EXPECT_EQ(description.m_partCount, count);
        EXPECT_EQ(description.PartsInUse(), count);
        // The recorded offsets count from the start of the file, so the regions can be compared
        // directly with the raw bytes.
        const std::vector<uint8_t> file = ReadFileBytes(path);
        for (size_t k = 0; k < count; ++k) {
            SCOPED_TRACE(k);
            const PackagePart& part = contents.parts[k];
            EXPECT_EQ(description.m_strChipTag[k], part.chipTag);
            ASSERT_EQ(description.m_cfgLength[k], part.config.size());
            ASSERT_EQ(description.m_dataLength[k], part.data.size());
            EXPECT_TRUE(std::equal(part.config.begin(), part.config.end(), file.begin() + description.m_cfgOffset[k]));
            EXPECT_TRUE(std::equal(part.data.begin(), part.data.end(), file.begin() + description.m_dataOffset[k]));
        }
        // Slots beyond the part count stay empty strings, so the arrays can be walked to
        // kMaxParts.
        for (size_t k = count; k < kMaxParts; ++k)
            EXPECT_EQ(description.m_strChipTag[k], "");
    }
}

TEST_F(PackageValidation, PartCountZeroActsAsOneAndSevenAsThree)
{
    struct Case {
        uint8_t count;
        size_t used;
    };
    // The count is clamped to the range 1 to kMaxParts for use, but m_partCount keeps the byte as
    // stored: 7 is reported as 7 while PartsInUse gives 3.
    for (const Case& c : std::vector<Case>{{0, 1}, {7, 3}, {255, 3}}) {
        SCOPED_TRACE(int(c.count));
        const std::string path = MakePackage(SampleContents(3));
        PackageDescription description;
        const auto error = ReadChanged(path, [&](std::vector<uint8_t>& bytes) {
            bytes[fmt::kPartCountOffset] = c.count;
            // The part count lies under the file header checksum, so without resealing the read
            // would stop there and never reach the clamping.
            Reseal(bytes, 0);
            // Headers beyond the count are not read, so damage there is harmless.
            for (size_t k = c.used; k < kMaxParts; ++k)
                bytes[fmt::DataHeaderPosition(k) + 3] ^= 0x5A;
        });
        EXPECT_EQ(error, std::nullopt);
        // ReadChanged gave back only the error, so the changed file is read a second time for its
        // fields.
        ASSERT_EQ(ReadPackage(path, description), std::nullopt);
        EXPECT_EQ(description.m_partCount, c.count);
        EXPECT_EQ(description.PartsInUse(), c.used);
    }
}

TEST_F(PackageValidation, ReportsTheFirstFailingCheckInOrder)
{
    // Positions of the three parts' regions, as the writer laid them out.
    const std::string reference = MakePackage(SampleContents(3), "reference.DAT");
    PackageDescription layout;
    ASSERT_EQ(ReadPackage(reference, layout), std::nullopt);
    // Small steps into each region keep the damage off its first byte; the sample regions must be
    // longer than these steps for it to land in the intended one.
    auto cfg = [&](size_t k) { return size_t(layout.m_cfgOffset[k]) + 3; };
    auto data = [&](size_t k) { return size_t(layout.m_dataOffset[k]) + 5; };
    auto header = [](size_t k) { return fmt::DataHeaderPosition(k) + 10; };

    struct Case {
        const char* name;
        std::vector<size_t> damaged;
        const char* key;
    };
    // Cases with two damaged positions fix the order. With data 1 and configuration 3 both broken,
    // configuration 3 is reported, because validation goes through all configurations before any
    // data and not part by part. The damaged list is in no particular order; only the stage
    // matters.
    const std::vector<Case> cases = {
        {"file header", {40}, "IDS_ERR_FILE_HDR_CHECKSUM"},
        {"part count byte", {fmt::kPartCountOffset}, "IDS_ERR_FILE_HDR_CHECKSUM"},
        {"stored file header checksum", {fmt::kHeaderChecksumOffset}, "IDS_ERR_FILE_HDR_CHECKSUM"},
        {"file header before data header", {header(0), 20}, "IDS_ERR_FILE_HDR_CHECKSUM"},
        {"data header 1", {header(0)}, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {"data header 3 only", {header(2)}, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {"chip tag of part 2", {fmt::DataHeaderPosition(1) + fmt::kChipTagOffset}, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {"data header before configuration", {cfg(0), header(2)}, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {"configuration 1", {cfg(0)}, "IDS_ERR_CNFG_FILE1_CHECKSUM"},
        {"configuration 2", {cfg(1)}, "IDS_ERR_CNFG_FILE2_CHECKSUM"},
        {"configuration 3", {cfg(2)}, "IDS_ERR_CNFG_FILE3_CHECKSUM"},
        {"configuration 2 before data 1", {data(0), cfg(1)}, "IDS_ERR_CNFG_FILE2_CHECKSUM"},
        {"configuration 3 before data 1", {data(0), cfg(2)}, "IDS_ERR_CNFG_FILE3_CHECKSUM"},
        {"data 1", {data(0)}, "IDS_ERR_DATA_FILE1_CHECKSUM"},
        {"data 2", {data(1)}, "IDS_ERR_DATA_FILE2_CHECKSUM"},
        {"data 3", {data(2)}, "IDS_ERR_DATA_FILE3_CHECKSUM"},
        {"data 1 before data 3", {data(2), data(0)}, "IDS_ERR_DATA_FILE1_CHECKSUM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh package per case keeps damage from adding up. The positions came from the
        // reference file, so they hold only while SampleContents(3) gives the same layout each
        // time.
        const std::string path = MakePackage(SampleContents(3));
        const auto error = ReadChanged(path, [&](std::vector<uint8_t>& bytes) {
            // Flipping the lowest bit moves a byte by exactly one, so the sum of the block it lies
            // in is sure to change.
            for (size_t position : c.damaged)
                bytes[position] ^= 0x01;
        });
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->key, c.key);
        // Checksum failures carry no detail; the path is given only when the package cannot be
        // opened.
        EXPECT_EQ(error->detail, "");
    }
}

TEST_F(PackageValidation, TruncatedPackagesFailTheCheckThatNeedsTheMissingBytes)
{
    const std::string reference = MakePackage(SampleContents(3), "reference.DAT");
    PackageDescription layout;
    ASSERT_EQ(ReadPackage(reference, layout), std::nullopt);
    const std::vector<uint8_t> whole = ReadFileBytes(reference);

    struct Case {
        size_t size;
        const char* key;
    };
    // The file header needs 128 bytes: 127 fail there, 128 pass it and fail at the data headers,
    // which with three parts are still incomplete at 511. A cut one byte into data 1 reports
    // configuration 2, since that region lies further on in the file and is checked before any
    // data. One byte into data 3, everything else is present, so only data 3 can fail.
    const std::vector<Case> cases = {
        {0, "IDS_ERR_FILE_HDR_CHECKSUM"},
        {100, "IDS_ERR_FILE_HDR_CHECKSUM"},
        {127, "IDS_ERR_FILE_HDR_CHECKSUM"},
        {128, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {255, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {300, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {511, "IDS_ERR_DATA_HDR_CHECKSUM"},
        {layout.m_cfgOffset[0] + 1u, "IDS_ERR_CNFG_FILE1_CHECKSUM"},
        {layout.m_dataOffset[0] + 1u, "IDS_ERR_CNFG_FILE2_CHECKSUM"},
        {layout.m_dataOffset[2] + 1u, "IDS_ERR_DATA_FILE3_CHECKSUM"},
        {whole.size() - 1, "IDS_ERR_DATA_FILE3_CHECKSUM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = Path("truncated.DAT").string();
        WriteFileBytes(path, std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(c.size)));
        PackageDescription description;
        const auto error = ReadPackage(path, description);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->key, c.key);
    }
}

TEST_F(PackageValidation, UsedRegionsMustLieInsideTheFile)
{
    // Data region 1 of a one-part package, pointed elsewhere with a stored checksum.
    struct Case {
        const char* name;
        int64_t offsetFromEnd;  // offset = file size + this
        uint32_t length;
        uint32_t stored;
        bool valid;
    };
    // The data region ends the file with FF FE, which sum to 0x1FD. The case of length 4 at -2
    // stores just that sum, so a reader that added up whatever bytes exist would accept it; the
    // bounds have to refuse it. The 4 GiB length at -2 would wrap in 32-bit arithmetic to an end
    // of file size - 3, seemingly inside the file. An empty region is valid at any offset,
    // provided its stored sum is 0.
    const std::vector<Case> cases = {
        {"empty region at the end", 0, 0, 0, true},
        {"empty region far beyond", 1'000'000, 0, 0, true},
        {"empty region with a non-zero checksum", 0, 0, 1, false},
        {"region beyond the end", 10, 4, 0, false},
        {"region starting at the end", 0, 1, 0, false},
        {"region running past the end", -2, 4, 0xFF + 0xFE, false},
        {"last bytes exactly", -2, 2, 0xFF + 0xFE, true},
        {"4 GiB length", -2, 0xFFFFFFFF, 0xFF + 0xFE, false},
        {"4 GiB length at the start", -100000, 0xFFFFFFFF, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageContents contents = SampleContents(1);
        contents.parts[0].data = {0x01, 0x02, 0xFF, 0xFE};
        const std::string path = MakePackage(contents);
        const auto error = ReadChanged(path, [&](std::vector<uint8_t>& bytes) {
            uint8_t* header = bytes.data() + fmt::DataHeaderPosition(0);
            // The offset field is unsigned, so a step back of more than the file size is clamped
            // to the start of the file.
            const int64_t offset = std::max<int64_t>(0, static_cast<int64_t>(bytes.size()) + c.offsetFromEnd);
            wire::PutU32(header + fmt::kDataOffsetField, static_cast<uint32_t>(offset));
            wire::PutU32(header + fmt::kDataLengthField, c.length);
            wire::PutU32(header + fmt::kDataChecksumField, c.stored);
            // The header's own checksum must match again, or the error would name the data header
            // instead of the data region.
            Reseal(bytes, fmt::DataHeaderPosition(0));
        });
        if (c.valid) {
            EXPECT_EQ(error, std::nullopt);
        } else {
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->key, "IDS_ERR_DATA_FILE1_CHECKSUM");
        }
    }
}

TEST_F(PackageValidation, TextFieldsWithoutAZeroByteAreReadWhole)
{
    PackageContents contents = SampleContents(3);
    // These values have no room for a terminating zero: 16 characters for model and version, 8 for
    // the first key name, 4 for the chip tag. Reading must stop at the field's width, or bytes of
    // the next field would be appended.
    contents.model = "ABCDEFGHIJKLMNOP";
    contents.version = "0123456789abcdef";
    contents.keyNames = {"KEYNAME1", "K", ""};
    contents.parts[1].chipTag = "C1XY";
    PackageDescription description;
    ASSERT_EQ(ReadPackage(MakePackage(contents), description), std::nullopt);
    EXPECT_EQ(description.m_strProductModel, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(description.m_strSoftwareVersion, "0123456789abcdef");
    EXPECT_EQ(description.m_strKeyName, contents.keyNames);
    // A shorter tag beside the full one shows that reading still ends at a zero byte where there
    // is one.
    EXPECT_EQ(description.m_strChipTag[0], "A1");
    EXPECT_EQ(description.m_strChipTag[1], "C1XY");
}

TEST_F(PackageValidation, RejectedPackageLeavesTheAcceptedDescriptionWhole)
{
    const std::string good = MakePackage(SampleContents(3), "good.DAT");
    PackageDescription description;
    ASSERT_EQ(ReadPackage(good, description), std::nullopt);
    // A copy is needed because the same object is passed to the failing read below.
    const PackageDescription accepted = description;

    PackageContents other = SampleContents(2);
    // The different model and part count make any field that leaks from the refused package
    // visible in the comparisons.
    other.model = "OTHER";
    const std::string bad = MakePackage(other, "bad.DAT");
    std::vector<uint8_t> bytes = ReadFileBytes(bad);
    PackageDescription layout;
    ASSERT_EQ(ReadPackage(bad, layout), std::nullopt);
    bytes[layout.m_dataOffset[1]] ^= 0x80;  // fails at the very last check
    WriteFileBytes(bad, bytes);

    // The description already holds the good package. ReadPackage must change it only on success,
    // so a caller can go on using the accepted package after a refused one.
    const auto error = ReadPackage(bad, description);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->key, "IDS_ERR_DATA_FILE2_CHECKSUM");
    EXPECT_EQ(description.m_strPackagePath, accepted.m_strPackagePath);
    EXPECT_EQ(description.m_strProductModel, accepted.m_strProductModel);
    EXPECT_EQ(description.m_strKeyName, accepted.m_strKeyName);
    EXPECT_EQ(description.m_strChipTag, accepted.m_strChipTag);
    EXPECT_EQ(description.m_cfgOffset, accepted.m_cfgOffset);
    EXPECT_EQ(description.m_cfgLength, accepted.m_cfgLength);
    EXPECT_EQ(description.m_dataOffset, accepted.m_dataOffset);
    EXPECT_EQ(description.m_dataLength, accepted.m_dataLength);
    EXPECT_EQ(description.m_partCount, accepted.m_partCount);
}

TEST_F(PackageValidation, ReadOnlyPackageIsAccepted)
{
    const std::string path = MakePackage(SampleContents(1));
    // With no write permission left, opening the package for update would fail for an ordinary
    // user, so validation has to ask for read access only.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    PackageDescription description;
    EXPECT_EQ(ReadPackage(path, description), std::nullopt);
}

TEST_F(PackageValidation, UnopenablePackagesNameTheirPath)
{
    // Opening a pipe for reading can wait for a writer that never comes, so this case must come
    // back with an error and not hang the test.
    const std::string fifo = m_scratch.MakeNonRegularFile("pipe.DAT").string();
    for (const std::string& path : {Path("missing.DAT").string(), m_dir.string(), fifo, std::string()}) {
        SCOPED_TRACE(path);
        PackageDescription description;
        const auto error = ReadPackage(path, description);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->key, "IDS_ERR_OPEN_FILE_FAILED");
        // The detail repeats the path exactly as passed, which for the last case is the empty
        // string.
        EXPECT_EQ(error->detail, path);
        // ValidatePackage has to report the same key as ReadPackage; the result is dereferenced
        // directly, so an error is required here.
        EXPECT_EQ(ValidatePackage(path, description)->key, "IDS_ERR_OPEN_FILE_FAILED");
    }
}

TEST_F(PackageValidation, ValidateFillsTheDescriptionUpToTheFailingCheck)
{
    const std::string path = MakePackage(SampleContents(2));
    std::vector<uint8_t> bytes = ReadFileBytes(path);
    PackageDescription layout;
    ASSERT_EQ(ReadPackage(path, layout), std::nullopt);
    // Damaging configuration 2 stops validation after the headers and configuration 1 have passed,
    // but before any data is looked at.
    bytes[layout.m_cfgOffset[1]] ^= 0x01;
    WriteFileBytes(path, bytes);

    PackageDescription description;
    // Unlike ReadPackage, this writes straight into the caller's description, so after a failure
    // the fields are partly filled and do not describe a usable package.
    const auto error = ValidatePackage(path, description);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->key, "IDS_ERR_CNFG_FILE2_CHECKSUM");
    EXPECT_EQ(description.m_strChipTag[1], "C1");
    // The offset of the failing configuration is recorded before its sum is compared, so it is
    // present despite the error.
    EXPECT_EQ(description.m_cfgOffset[1], layout.m_cfgOffset[1]);
    EXPECT_EQ(description.m_dataLength[0], 0u) << "data files are checked after every configuration";
}

TEST(RegionChecksum, SumsBytesModulo2To32)
{
    // 16,843,009 times 255 is 4,294,967,295, the largest 32-bit value. One more 0xFF wraps the sum
    // to 0xFE, as 0xFFFFFFFF + 0xFF is 0x1000000FE and the top bit is lost.
    std::vector<uint8_t> ones(16'843'009, 0xFF);
    EXPECT_EQ(AddRegionBytes(0, ones.data(), ones.size()), 0xFFFFFFFFu);
    ones.push_back(0xFF);
    EXPECT_EQ(AddRegionBytes(0, ones.data(), ones.size()), 0xFEu);
    // 97 + 98 + 99 is 294, or 0x126.
    EXPECT_EQ(AddRegionBytes(0, reinterpret_cast<const uint8_t*>("abc"), 3), 0x126u);
}

TEST(RegionChecksum, AgreesWithAPlainSumAtEveryAlignmentAndLength)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(5000);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(random());
    for (size_t start : {0u, 1u, 3u, 7u}) {
        // The lengths sit just below, at and above 8 and 1024, where code that adds bytes in
        // groups would change over to its remainder. The furthest read ends at 7 + 4000, within
        // the 5000 bytes.
        for (size_t length : {0u, 1u, 7u, 8u, 9u, 1023u, 1024u, 1025u, 4000u}) {
            uint32_t plain = 0;
            for (size_t i = start; i < start + length; ++i)
                plain += bytes[i];
            EXPECT_EQ(AddRegionBytes(0, bytes.data() + start, length), plain) << start << " " << length;
        }
    }
}

TEST(RegionChecksum, ReadsOnlyWhatTheFileHolds)
{
    package_file::FilePtr file(std::tmpfile());
    ASSERT_TRUE(file);
    // The file is 5 bytes long, with "abc" at offset 2; the two leading bytes would show in the
    // sum if the offset were ignored.
    std::fputs("xxabc", file.get());
    struct Case {
        uint32_t offset;
        int32_t length;
        uint32_t sum;
    };
    // The sum simply stops at the end of the file: 100 bytes from offset 4 give just 'c', and a
    // start at or past the end gives 0. A length of -1 from offset 2 sums everything that follows,
    // 0x126. No shortage is reported, so a caller that needs the region whole must check its
    // bounds separately.
    for (const Case& c : std::vector<Case>{{2, 3, 0x126}, {2, 0, 0}, {5, 10, 0}, {99, 1, 0}, {2, -1, 0x126},
                                           {4, 100, 'c'}}) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(RegionChecksum(file.get(), c.offset, c.length), c.sum);
    }
}

} // namespace
} // namespace tavro
