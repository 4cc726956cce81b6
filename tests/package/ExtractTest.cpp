// Extraction of a part into the two files the programmers read.

#include "package/Extract.h"
#include "package/PackageFile.h"
#include "PackageTestSupport.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using test::Bytes;
using test::Pattern;
using test::ReadFileBytes;
using test::WriteFileBytes;

class Extraction : public test::ScratchDirectory {
protected:
    // A package holding `config` and `data` as part 1, read back.
    PackageDescription Package(const std::vector<uint8_t>& config, const std::vector<uint8_t>& data)
    {
        PackageContents contents = test::SampleContents(1);
        contents.parts[0].config = config;
        contents.parts[0].data = data;
        PackageDescription description;
        EXPECT_EQ(ReadPackage(MakePackage(contents), description), std::nullopt);
        return description;
    }
};

TEST_F(Extraction, ConfigurationGetsCrBeforeEveryLfAndNothingElseChanges)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Size=1\nName=x\n", "Size=1\r\nName=x\r\n"},
        {"Size=1\r\nName=x\r\n", "Size=1\r\r\nName=x\r\r\n"},
        {"no line feed at all", "no line feed at all"},
        {"\n\n", "\r\n\r\n"},
        {"", ""},
        {std::string("zero\0byte\x1a\r", 11), std::string("zero\0byte\x1a\r", 11)},
    };
    for (const auto& [stored, written] : cases) {
        SCOPED_TRACE(stored);
        const PackageDescription package = Package(Bytes(stored), {1});
        const auto output = Path("TEMP.INI");
        WriteFileBytes(output, Bytes("stale content"));
        ASSERT_TRUE(ExtractConfigFile(package.m_strPackagePath, output, package.m_cfgOffset[0], package.m_cfgLength[0]));
        EXPECT_EQ(ReadFileBytes(output), Bytes(written));
    }
}

TEST_F(Extraction, TranslationHoldsAcrossChunkBoundaries)
{
    // Line feeds right at, before and after each chunk edge of the copy.
    std::string stored(package_file::kChunkSize * 2 + 10, 'x');
    for (size_t edge : {package_file::kChunkSize, package_file::kChunkSize * 2}) {
        stored[edge - 1] = '\n';
        stored[edge] = '\n';
        stored[edge + 1] = '\r';
    }
    std::string expected;
    for (char c : stored) {
        if (c == '\n')
            expected.push_back('\r');
        expected.push_back(c);
    }
    const PackageDescription package = Package(Bytes(stored), {1});
    ASSERT_TRUE(ExtractConfigFile(package.m_strPackagePath, Path("TEMP.INI"), package.m_cfgOffset[0],
                                  package.m_cfgLength[0]));
    EXPECT_EQ(ReadFileBytes(Path("TEMP.INI")), Bytes(expected));
}

TEST_F(Extraction, DataIsAnExactCopy)
{
    std::vector<uint8_t> data = {0x0A, 0x0D, 0x1A, 0x00, 0x0D, 0x0A, 0xFF};
    for (size_t i = 0; i < package_file::kChunkSize + 3; ++i)
        data.push_back(static_cast<uint8_t>(i % 251));
    const PackageDescription package = Package(Bytes("cfg\n"), data);
    ASSERT_TRUE(ExtractDataFile(package.m_strPackagePath, Path("TEMP.BIN"), package.m_dataOffset[0],
                                package.m_dataLength[0]));
    EXPECT_EQ(ReadFileBytes(Path("TEMP.BIN")), data);
}

TEST_F(Extraction, FailuresLeaveAnEmptyOutput)
{
    const PackageDescription package = Package(Bytes("cfg\n"), {1, 2, 3});
    const uint64_t size = std::filesystem::file_size(package.m_strPackagePath);
    struct Case {
        const char* name;
        std::string packagePath;
        uint32_t offset, length;
    };
    const std::vector<Case> cases = {
        {"package gone", Path("gone.DAT").string(), package.m_dataOffset[0], package.m_dataLength[0]},
        {"region past the end", package.m_strPackagePath, static_cast<uint32_t>(size - 1), 2},
        {"region beyond the end", package.m_strPackagePath, static_cast<uint32_t>(size + 10), 1},
        {"4 GiB region", package.m_strPackagePath, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool config : {true, false}) {
            const auto output = Path("TEMP.OUT");
            WriteFileBytes(output, Bytes("stale content"));
            const bool extracted = config ? ExtractConfigFile(c.packagePath, output, c.offset, c.length)
                                          : ExtractDataFile(c.packagePath, output, c.offset, c.length);
            EXPECT_FALSE(extracted);
            EXPECT_TRUE(ReadFileBytes(output).empty());
        }
    }
}

TEST_F(Extraction, UncreatableOutputFails)
{
    const PackageDescription package = Package(Bytes("cfg\n"), {1, 2, 3});
    EXPECT_FALSE(ExtractDataFile(package.m_strPackagePath, Path("no-such-dir") / "TEMP.BIN", package.m_dataOffset[0],
                                 package.m_dataLength[0]));
    EXPECT_FALSE(ExtractConfigFile(package.m_strPackagePath, m_dir, package.m_cfgOffset[0], package.m_cfgLength[0]));
}

// A package overwritten after it was validated: the copy sums as it goes and
// refuses the part, in both sizes of region (read in the caller's thread, and
// read ahead on a second one).
TEST_F(Extraction, ARegionChangedSinceValidationIsRefused)
{
    for (size_t dataSize : {size_t{3}, 6 * package_file::kChunkSize + 5}) {
        SCOPED_TRACE(dataSize);
        std::vector<uint8_t> data(dataSize);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        const PackageDescription package = Package(Bytes("cfg\n"), data);
        const auto output = Path("TEMP.BIN");
        bool changed = false;
        ASSERT_TRUE(ExtractDataFile(package.m_strPackagePath, output, package.m_dataOffset[0], package.m_dataLength[0],
                                    RegionCheck{package.m_dataChecksum[0], &changed}));
        EXPECT_EQ(ReadFileBytes(output), data);
        EXPECT_FALSE(changed);

        // The last byte of the region changes: nothing of it may be left.
        std::vector<uint8_t> bytes = ReadFileBytes(package.m_strPackagePath);
        bytes[package.m_dataOffset[0] + dataSize - 1] ^= 0xEE;
        WriteFileBytes(package.m_strPackagePath, bytes);
        EXPECT_FALSE(ExtractDataFile(package.m_strPackagePath, output, package.m_dataOffset[0],
                                     package.m_dataLength[0], RegionCheck{package.m_dataChecksum[0], &changed}));
        EXPECT_TRUE(changed);
        EXPECT_TRUE(ReadFileBytes(output).empty());

        changed = false;
        EXPECT_FALSE(ExtractConfigFile(package.m_strPackagePath, Path("TEMP.INI"), package.m_cfgOffset[0],
                                       package.m_cfgLength[0], RegionCheck{package.m_cfgChecksum[0] + 1, &changed}));
        EXPECT_TRUE(changed);
    }
}

// Bytes that trade places keep every sum; the hash that validation took
// sees them, within one lane and across the two lanes of a large region.
TEST_F(Extraction, BytesThatTradePlacesAreRefusedThoughTheSumStillMatches)
{
    struct Case {
        size_t size;
        size_t first, second;  // positions in the data region
    };
    const size_t large = 6 * package_file::kChunkSize + 5;
    for (const Case& c : {Case{3, 0, 2}, Case{large, 10, 11}, Case{large, large - 2, large - 1},
                          Case{large, 0, large - 1}}) {
        SCOPED_TRACE(testing::Message() << c.size << ": " << c.first << " <-> " << c.second);
        std::vector<uint8_t> data(c.size);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 1);
        const PackageDescription package = Package(Bytes("cfg\n"), data);
        std::vector<uint8_t> bytes = ReadFileBytes(package.m_strPackagePath);
        std::swap(bytes[package.m_dataOffset[0] + c.first], bytes[package.m_dataOffset[0] + c.second]);
        WriteFileBytes(package.m_strPackagePath, bytes);

        // The sum alone lets the part through; what validation recorded does not.
        const auto output = Path("TEMP.BIN");
        EXPECT_TRUE(ExtractDataFile(package.m_strPackagePath, output, package.m_dataOffset[0], package.m_dataLength[0],
                                    RegionCheck{package.m_dataChecksum[0], nullptr}));
        const PartExtraction extracted = ExtractPart(package, 0, Path("TEMP.INI"), output);
        EXPECT_FALSE(extracted.ok);
        EXPECT_STREQ(extracted.changedKey, "IDS_ERR_DATA_FILE1_CHECKSUM");
        EXPECT_TRUE(ReadFileBytes(output).empty());

        // Validated again, the changed package is whole and extracts.
        PackageDescription again;
        ASSERT_EQ(ReadPackage(package.m_strPackagePath, again), std::nullopt);
        EXPECT_TRUE(ExtractPart(again, 0, Path("TEMP.INI"), output).ok);
        EXPECT_EQ(ReadFileBytes(output), std::vector<uint8_t>(bytes.begin() + again.m_dataOffset[0],
                                                              bytes.begin() + again.m_dataOffset[0] + c.size));
    }
}

TEST_F(Extraction, ALargeRegionCutShortOrAFailingWriterEndsTheCopy)
{
    std::vector<uint8_t> data(5 * package_file::kChunkSize, 0x5A);
    const PackageDescription package = Package(Bytes("cfg\n"), data);
    uint64_t size = 0;
    auto file = package_file::OpenForReading(package.m_strPackagePath, size);
    ASSERT_TRUE(file);

    // The region runs past the file's end: the pieces before it arrive, then false.
    size_t seen = 0;
    EXPECT_FALSE(package_file::ForEachChunk(file.get(), package.m_dataOffset[0], data.size() + 1,
                                            [&](const uint8_t*, size_t count) { seen += count; }));
    EXPECT_EQ(seen, data.size() - data.size() % package_file::kChunkSize);

    // What the consumer throws comes out once the reading has stopped.
    int calls = 0;
    EXPECT_THROW(package_file::ForEachChunk(file.get(), package.m_dataOffset[0], data.size(),
                                            [&](const uint8_t*, size_t) {
                                                if (++calls == 2)
                                                    throw std::runtime_error("disk full");
                                            }),
                 std::runtime_error);
    EXPECT_EQ(calls, 2);
}

// The order-free reading behind the package's sums: every byte of the region
// reaches a lane exactly once, a region past the end is not whole, and a
// failing consumer's exception comes out.
TEST_F(Extraction, ALargeRegionReadInAnyOrderIsReadWhole)
{
    std::vector<uint8_t> data = Pattern(6 * package_file::kChunkSize + 5, 9);
    const PackageDescription package = Package(Bytes("cfg\n"), data);
    uint64_t size = 0;
    auto file = package_file::OpenForReading(package.m_strPackagePath, size);
    ASSERT_TRUE(file);

    // Each byte weighted by its value's square and counted: a piece read twice or skipped shows.
    uint64_t expected = 0;
    for (uint8_t byte : data)
        expected += uint64_t{byte} * byte + 1;
    uint64_t lanes[2] = {0, 0};
    ASSERT_TRUE(package_file::ForEachChunkInAnyOrder(file.get(), package.m_dataOffset[0], data.size(),
                                                     [&](int lane, const uint8_t* bytes, size_t count) {
                                                         for (size_t i = 0; i < count; ++i)
                                                             lanes[lane] += uint64_t{bytes[i]} * bytes[i] + 1;
                                                     }));
    EXPECT_EQ(lanes[0] + lanes[1], expected);
    EXPECT_NE(lanes[1], 0u);  // the second lane did its half

    EXPECT_FALSE(package_file::ForEachChunkInAnyOrder(file.get(), package.m_dataOffset[0], data.size() + 1,
                                                      [](int, const uint8_t*, size_t) {}));
    EXPECT_THROW(package_file::ForEachChunkInAnyOrder(file.get(), package.m_dataOffset[0], data.size(),
                                                      [](int lane, const uint8_t*, size_t) {
                                                          if (lane == 1)
                                                              throw std::runtime_error("stop");
                                                      }),
                 std::runtime_error);

    // Validation sums both halves: a byte changed in the second one is found.
    PackageDescription read;
    EXPECT_FALSE(ReadPackage(package.m_strPackagePath, read).has_value());
    std::vector<uint8_t> bytes = ReadFileBytes(package.m_strPackagePath);
    bytes[package.m_dataOffset[0] + data.size() - 100] ^= 0x01;
    WriteFileBytes(package.m_strPackagePath, bytes);
    PackageDescription reread;
    EXPECT_TRUE(ReadPackage(package.m_strPackagePath, reread).has_value());
}

TEST_F(Extraction, EmptyRegionTruncatesTheOutput)
{
    const PackageDescription package = Package({}, {});
    WriteFileBytes(Path("TEMP.BIN"), Bytes("old"));
    ASSERT_TRUE(ExtractDataFile(package.m_strPackagePath, Path("TEMP.BIN"), package.m_dataOffset[0], 0));
    EXPECT_TRUE(ReadFileBytes(Path("TEMP.BIN")).empty());
}

} // namespace
} // namespace tavro
