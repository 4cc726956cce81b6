#pragma once
// A scratch directory and helpers to build, damage and re-seal packages.

#include "common/Wire.h"
#include "package/Package.h"
#include "package/PackageFormat.h"
#include "package/PackageWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>

namespace tavro::test {

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// A package with `count` parts whose regions all differ, so a misplaced
// offset shows up as wrong content.
inline PackageContents SampleContents(size_t count)
{
    PackageContents contents;
    contents.model = "TV-300";
    contents.version = "2.07";
    contents.keyNames = {"MENU", "ENTER", "EXIT"};
    static const char* const kTags[] = {"A1", "C1", "A2"};
    for (size_t k = 0; k < count; ++k) {
        PackagePart part;
        part.chipTag = kTags[k % 3];
        part.config = Bytes("[Chip]\nName=part" + std::to_string(k + 1) + "\nSize=0x100\n");
        for (size_t i = 0; i < 300 + 100 * k; ++i)
            part.data.push_back(static_cast<uint8_t>(i * 7 + k));
        contents.parts.push_back(part);
    }
    return contents;
}

// Recomputes a header checksum after a test changed bytes in the header.
inline void Reseal(std::vector<uint8_t>& file, size_t headerPosition)
{
    uint8_t* header = file.data() + headerPosition;
    wire::PutU32(header + package_format::kHeaderChecksumOffset,
                 AddRegionBytes(0, header, package_format::kHeaderSummedLength));
}

class ScratchDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_dir, ignored);
    }

    std::filesystem::path Path(const std::string& name) const { return m_dir / name; }

    std::string MakePackage(const PackageContents& contents, const std::string& name = "update.DAT")
    {
        std::string error;
        EXPECT_TRUE(WritePackage(Path(name), contents, &error)) << error;
        return Path(name).string();
    }

    std::filesystem::path m_dir;
};

} // namespace tavro::test
