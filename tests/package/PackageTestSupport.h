#pragma once
// A scratch directory fixture and helpers to build, damage and re-seal packages.

#include "common/Wire.h"
#include "package/Package.h"
#include "package/PackageFormat.h"
#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavro::test {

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
        // Moved in from a string of its own: GCC 12 at -O3 sees a false
        // overlap (-Wrestrict) when a short literal is assigned in place.
        part.chipTag = std::string(kTags[k % 3]);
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
    std::filesystem::path Path(const std::string& name) const { return m_scratch.Path(name); }

    std::string MakePackage(const PackageContents& contents, const std::string& name = "update.DAT")
    {
        std::string error;
        EXPECT_TRUE(WritePackage(Path(name), contents, &error)) << error;
        return Path(name).string();
    }

    ScratchDir m_scratch{"tavro-package"};
    const std::filesystem::path& m_dir = m_scratch.Path();
};

} // namespace tavro::test
