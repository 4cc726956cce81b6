// The package writer: refuses what does not fit, never leaves a partial file,
// and streams file-backed regions the same as in-memory ones.

#include "PackageTestSupport.h"

#include <gtest/gtest.h>


namespace tavro {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::SampleContents;
using test::WriteFileBytes;

// Drives the package writer with good and bad contents in a scratch directory that is new for each
// test, and checks both the reported error and what is on disk afterwards. Tests start from
// SampleContents, change one aspect and call WritePackage, or CheckPackageFields where no file is
// needed. A failed write has to return false, name the cause in the error text and leave the
// directory as it was.
class PackageWriting : public test::ScratchDirectory {};

TEST_F(PackageWriting, RefusesFieldsThatDoNotFitAndWritesNothing)
{
    struct Case {
        const char* name;
        std::function<void(PackageContents&)> change;
        const char* mentions;
    };
    // Messages count from one while the code indexes from zero, so keyNames[2] is reported as key
    // name 3 and parts[1] as part 2. The explicit length 3 keeps the zero byte in the model;
    // without it the string would end after "A".
    const std::vector<Case> cases = {
        {"model of 17 bytes", [](PackageContents& c) { c.model = std::string(17, 'M'); }, "product model"},
        {"version of 17 bytes", [](PackageContents& c) { c.version = std::string(17, 'V'); }, "software version"},
        {"key name of 9 bytes", [](PackageContents& c) { c.keyNames[2] = "ABCDEFGHI"; }, "key name 3"},
        {"chip tag of 5 bytes", [](PackageContents& c) { c.parts[1].chipTag = "A1XYZ"; }, "chip tag of part 2"},
        {"empty chip tag", [](PackageContents& c) { c.parts[0].chipTag = ""; }, "chip tag of part 1"},
        {"zero byte in a text", [](PackageContents& c) { c.model = std::string("A\0B", 3); }, "zero byte"},
        {"no parts", [](PackageContents& c) { c.parts.clear(); }, "one to three parts"},
        {"four parts", [](PackageContents& c) { c.parts.push_back(c.parts[0]); }, "one to three parts"},
        {"missing data file", [](PackageContents& c) { c.parts[0].dataFile = "/nonexistent/image.bin"; },
         "/nonexistent/image.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that no change carries over. Three parts are needed:
        // parts[1] must exist, and one more part must make four.
        PackageContents contents = SampleContents(3);
        c.change(contents);
        std::string error;
        EXPECT_FALSE(WritePackage(Path("out.DAT"), contents, &error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        // The cases share one directory, so a file left by one would fail the later ones too.
        EXPECT_TRUE(std::filesystem::is_empty(m_dir)) << "nothing may be left behind";
    }
}

TEST_F(PackageWriting, FieldsAtTheirLimitsFit)
{
    PackageContents contents = SampleContents(1);
    contents.model = std::string(16, 'M');
    contents.version = std::string(16, 'V');
    // One byte below the refused length of 9, and empty key names are accepted, unlike an empty
    // chip tag.
    contents.keyNames = {std::string(8, 'K'), "", ""};
    contents.parts[0].chipTag = "C1C1";
    EXPECT_EQ(CheckPackageFields(contents), std::nullopt);
}

TEST_F(PackageWriting, ReplacesAnExistingPackageOnlyWhenComplete)
{
    const std::string path = MakePackage(SampleContents(2));
    const std::vector<uint8_t> before = ReadFileBytes(path);
    PackageContents broken = SampleContents(1);
    // This file is never created, so the write fails although the fields themselves are valid.
    broken.parts[0].configFile = Path("missing.ini");
    std::string error;
    EXPECT_FALSE(WritePackage(path, broken, &error));
    EXPECT_EQ(ReadFileBytes(path), before);
    // Only the first package may remain; a leftover temporary file beside it would make the count
    // 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);
}

TEST_F(PackageWriting, FileBackedRegionsMatchInMemoryOnes)
{
    const PackageContents inMemory = SampleContents(2);
    PackageContents fromFiles = inMemory;
    for (size_t k = 0; k < fromFiles.parts.size(); ++k) {
        PackagePart& part = fromFiles.parts[k];
        part.configFile = Path("config" + std::to_string(k));
        part.dataFile = Path("data" + std::to_string(k));
        WriteFileBytes(part.configFile, part.config);
        WriteFileBytes(part.dataFile, part.data);
        // Decoys: if the writer used the memory regions despite the file names, the two packages
        // would differ.
        part.config = Bytes("ignored when a file is named");
        part.data.clear();
    }
    EXPECT_EQ(ReadFileBytes(MakePackage(fromFiles, "files.DAT")), ReadFileBytes(MakePackage(inMemory, "memory.DAT")));
}

// The package replaces its output by a rename; what is there must be a
// regular file, so that a pipe, a device node or a link is never replaced.
TEST_F(PackageWriting, OnlyARegularFileIsReplaced)
{
#ifdef _WIN32
    // No pipes in the file system, and links need a privilege: the device stands for them.
    std::string error;
    EXPECT_FALSE(WritePackage(test::kDevicePath, SampleContents(1), &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
#else
    const auto fifo = m_scratch.MakeNonRegularFile("pipe.DAT");
    const auto target = Path("target");
    // Known content shows whether a write went through the link into its target.
    WriteFileBytes(target, Bytes("kept"));
    const auto link = Path("link.DAT");
    std::filesystem::create_symlink(target, link);
    for (const auto& output : {fifo, link, std::filesystem::path("/dev/null")}) {
        SCOPED_TRACE(output.string());
        std::string error;
        EXPECT_FALSE(WritePackage(output, SampleContents(1), &error));
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    // is_symlink looks at the link itself, so a regular file put in its place would fail here.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), Bytes("kept"));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
#endif
}

TEST_F(PackageWriting, OutputIntoAMissingDirectoryFails)
{
    std::string error;
    EXPECT_FALSE(WritePackage(Path("no-such-dir") / "out.DAT", SampleContents(1), &error));
    EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
}

} // namespace
} // namespace tavro
