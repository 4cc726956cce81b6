// The window the programmers read part data through: every byte of a file
// larger than the window comes back where it belongs, in order or not, a
// file that changes under the reader gives no bytes instead of wrong ones, and
// the file is not held open between reads.

#include "common/ImageFile.h"

#include "support/Files.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>


namespace tavro {
namespace {

constexpr int64_t kWindow = static_cast<int64_t>(ImageFile::kWindowBytes);

class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_bytes = test::Pattern(static_cast<size_t>(2 * kWindow + kWindow / 2 + 1), 7);
        m_path = m_dir.Path("DATA.BIN");
        test::WriteFileBytes(m_path, m_bytes);
        ASSERT_TRUE(m_file.Open(m_path.string()));
    }

    std::vector<uint8_t> Expected(int64_t offset, size_t length) const
    {
        return {m_bytes.begin() + offset, m_bytes.begin() + offset + static_cast<int64_t>(length)};
    }

    test::ScratchDir m_dir{"tavro-image"};
    std::filesystem::path m_path;
    std::vector<uint8_t> m_bytes;
    ImageFile m_file;
};

TEST_F(ImageFileTest, ReadsAnyRangeInAnyOrder)
{
    EXPECT_EQ(m_file.Size(), static_cast<int64_t>(m_bytes.size()));
    const std::vector<std::pair<int64_t, size_t>> reads = {
        {0, 64},
        {kWindow - 10, 20},                       // across the first window's end
        {5, 8192},                                // back to the start
        {2 * kWindow, static_cast<size_t>(kWindow / 2 + 1)},  // the tail, to the last byte
        {kWindow / 3, static_cast<size_t>(kWindow)},          // a whole window, unaligned
        {static_cast<int64_t>(m_bytes.size()), 0},
    };
    for (const auto& [offset, length] : reads) {
        SCOPED_TRACE(offset);
        const auto bytes = m_file.Read(offset, length);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), Expected(offset, length));
    }
}

TEST_F(ImageFileTest, RefusesRangesOutsideTheImageOrLargerThanTheWindow)
{
    const int64_t size = m_file.Size();
    EXPECT_TRUE(m_file.Read(size - 1, 2).empty());
    EXPECT_TRUE(m_file.Read(-1, 1).empty());
    EXPECT_TRUE(m_file.Read(0, ImageFile::kWindowBytes + 1).empty());
    EXPECT_EQ(m_file.Read(size - 1, 1).size(), 1u);
}

TEST_F(ImageFileTest, ScanHandsEvenPiecesThatMakeTheWholeRange)
{
    std::vector<uint8_t> seen;
    std::vector<size_t> pieces;
    ASSERT_TRUE(m_file.Scan(3, m_file.Size() - 3, [&](std::span<const uint8_t> piece) {
        pieces.push_back(piece.size());
        seen.insert(seen.end(), piece.begin(), piece.end());
    }));
    EXPECT_EQ(seen, Expected(3, m_bytes.size() - 3));
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0] % 2, 0u);
    EXPECT_EQ(pieces[1] % 2, 0u);
}

TEST_F(ImageFileTest, AFileThatShrankUnderTheReaderGivesNoBytes)
{
    std::filesystem::resize_file(m_path, static_cast<uintmax_t>(kWindow));
    EXPECT_TRUE(m_file.Read(kWindow + 100, 64).empty());
    EXPECT_FALSE(m_file.Scan(0, m_file.Size(), [](std::span<const uint8_t>) {}));
}

// Between reads the file is not held open: a process that a second interrupt
// ends in the middle of a transfer holds nothing that keeps the file from
// being removed (Windows removes no open file). Removed, it gives no more bytes.
TEST_F(ImageFileTest, HoldsTheFileOpenOnlyWhileAWindowIsRead)
{
    ASSERT_EQ(m_file.Read(kWindow + 1, 64).size(), 64u);
    std::error_code error;
    ASSERT_TRUE(std::filesystem::remove(m_path, error)) << error.message();
    EXPECT_TRUE(m_file.Read(0, 64).empty());
    EXPECT_EQ(m_file.Size(), static_cast<int64_t>(m_bytes.size()));
}

TEST(ImageFile, OpensOnlyRegularFiles)
{
    test::ScratchDir dir{"tavro-image"};
    const std::filesystem::path fifo = dir.MakeNonRegularFile("FIFO");
    ImageFile file;
    EXPECT_FALSE(file.Open(fifo.string()));
    EXPECT_FALSE(file.Open(dir.Path().string()));
    EXPECT_FALSE(file.Open(dir.Path("MISSING").string()));
}

TEST(ImageFile, AdoptedBytesAreServedAsTheyAre)
{
    const std::vector<uint8_t> bytes = test::Pattern(100, 3);
    ImageFile file;
    file.Adopt(bytes);
    const auto tail = file.Read(90, 10);
    EXPECT_EQ(tail.data(), bytes.data() + 90);
    file.Close();
    EXPECT_EQ(file.Size(), 0);
}

} // namespace
} // namespace tavro
