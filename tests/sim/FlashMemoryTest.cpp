// The virtual instrument's flash: flash semantics over a sparse array, so a
// chip of gigabytes costs only what is written to it.

#include "sim/FlashMemory.h"

#include "support/Files.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

namespace tavro::sim {
namespace {

uint64_t SumOf(const FlashMemory& flash, size_t offset, size_t length)
{
    uint64_t sum = 0;
    flash.Visit(offset, length, [&sum](std::span<const uint8_t> piece) {
        sum = std::accumulate(piece.begin(), piece.end(), sum);
    });
    return sum;
}

TEST(FlashMemory, BehavesAsFlashAcrossPageBoundaries)
{
    constexpr size_t kPage = FlashMemory::kPageSize;
    struct Case {
        const char* name;
        uint8_t blank;
    };
    for (const Case& c : {Case{"erased chip", 0xFF}, Case{"old firmware", 0x00}}) {
        SCOPED_TRACE(c.name);
        FlashMemory flash(3 * kPage + 10, c.blank);
        const std::vector<uint8_t> data = {0x0F, 0xF0, 0x3C};
        ASSERT_TRUE(flash.Erase(kPage - 2, 3));
        ASSERT_TRUE(flash.Program(kPage - 1, data));  // straddles pages 0 and 1
        EXPECT_EQ(flash.At(kPage - 2), 0xFF);
        EXPECT_EQ(flash.At(kPage - 1), 0x0F);
        EXPECT_EQ(flash.At(kPage), 0xF0);
        EXPECT_EQ(flash.At(kPage + 1), 0x3C & c.blank);  // only erased bytes take new bits
        EXPECT_EQ(flash.At(kPage + 2), c.blank);
        ASSERT_TRUE(flash.Program(kPage - 1, std::vector<uint8_t>{0xFF}));
        EXPECT_EQ(flash.At(kPage - 1), 0x0F) << "programming cannot set bits";

        const std::vector<uint8_t> whole = flash.Bytes();
        ASSERT_EQ(whole.size(), flash.Size());
        EXPECT_EQ(SumOf(flash, 0, flash.Size()), std::accumulate(whole.begin(), whole.end(), uint64_t{0}));
        EXPECT_EQ(whole.back(), c.blank);

        ASSERT_TRUE(flash.Erase(0, flash.Size()));
        EXPECT_EQ(SumOf(flash, 0, flash.Size()), 0xFFull * flash.Size());
    }
}

TEST(FlashMemory, RefusesRangesOutsideTheArrayAndChangesNothing)
{
    FlashMemory flash(100);
    const std::vector<uint8_t> data(2, 0x00);
    EXPECT_FALSE(flash.Program(99, data));
    EXPECT_FALSE(flash.Program(SIZE_MAX, data));
    EXPECT_FALSE(flash.Erase(1, SIZE_MAX));
    EXPECT_TRUE(flash.Program(98, data));
    EXPECT_EQ(SumOf(flash, 0, 98), 0xFFull * 98);
}

TEST(FlashMemory, AHugeChipCostsOnlyWhatIsWritten)
{
    // 4 GiB announced; a dense array would not fit in a test's memory budget.
    FlashMemory flash(size_t{4} << 30);
    const std::vector<uint8_t> data(64, 0x00);
    ASSERT_TRUE(flash.Program(flash.Size() - data.size(), data));
    EXPECT_EQ(flash.At(flash.Size() - 1), 0x00);
    EXPECT_EQ(flash.At(0), 0xFF);
    EXPECT_EQ(SumOf(flash, flash.Size() - 1024, 1024), 0xFFull * (1024 - 64));

    // Erasing a whole chip that held old firmware needs no storage either.
    FlashMemory old(size_t{4} << 30, 0x00);
    ASSERT_TRUE(old.Erase(0, old.Size()));
    EXPECT_EQ(old.At(old.Size() / 2), 0xFF);
    ASSERT_TRUE(old.Program(100, data));
    EXPECT_EQ(old.At(100), 0x00);
    EXPECT_EQ(old.At(100 + data.size()), 0xFF);
}

TEST(FlashMemory, PagesThatCameToHoldOneValueGiveUpTheirStorage)
{
    constexpr size_t kPage = FlashMemory::kPageSize;
    FlashMemory flash(64 * kPage);
    // A page programmed to zeros in two halves: stored after the first, uniform after the second.
    const std::vector<uint8_t> zeros(kPage / 2, 0x00);
    ASSERT_TRUE(flash.Program(3 * kPage, zeros));
    EXPECT_EQ(flash.StoredPages(), 1u);
    ASSERT_TRUE(flash.Program(3 * kPage + kPage / 2, zeros));
    EXPECT_EQ(flash.StoredPages(), 0u);
    EXPECT_EQ(SumOf(flash, 3 * kPage - 1, kPage + 2), 2 * 0xFFull);

    // Zeros across many pages, unaligned: only the two partly written ends keep storage.
    const std::vector<uint8_t> run(10 * kPage, 0x00);
    ASSERT_TRUE(flash.Program(20 * kPage + 5, run));
    EXPECT_EQ(flash.StoredPages(), 2u);
    EXPECT_EQ(SumOf(flash, 20 * kPage, 11 * kPage), 0xFFull * kPage);  // 5 bytes before the run, kPage - 5 after

    // Varied data keeps its page, and an erase of the page frees it again.
    const std::vector<uint8_t> varied = {0x12, 0x34, 0x56};
    ASSERT_TRUE(flash.Program(40 * kPage, varied));
    EXPECT_EQ(flash.At(40 * kPage + 1), 0x34);
    EXPECT_EQ(flash.StoredPages(), 3u);
    ASSERT_TRUE(flash.Erase(40 * kPage, kPage));
    EXPECT_EQ(flash.StoredPages(), 2u);
    EXPECT_EQ(flash.At(40 * kPage + 1), 0xFF);
}

TEST(FlashMemory, WithAPageFileVariedDataBeyondTheCacheStaysWholeAndMemoryStaysBounded)
{
    constexpr size_t kPage = FlashMemory::kPageSize;
    constexpr size_t kPages = FlashMemory::kCachedPages + 100;
    test::ScratchDir dir{"tavro-flash"};
    const std::filesystem::path pageFile = dir.Path("PAGES");
    const std::vector<uint8_t> data = test::Pattern(kPages * kPage - 7, 5);
    {
        FlashMemory flash(kPages * kPage + kPage, 0xFF, pageFile);
        ASSERT_TRUE(flash.Program(7, data));
        EXPECT_LE(flash.PagesInMemory(), FlashMemory::kCachedPages);
        EXPECT_EQ(flash.StoredPages(), kPages);

        // Programming clears bits of pages in the file as of pages in memory.
        const std::vector<uint8_t> mask(2 * kPage, 0x0F);
        ASSERT_TRUE(flash.Program(kPage, mask));
        const std::vector<uint8_t> bytes = flash.Bytes();
        for (size_t i : {size_t{6}, size_t{7}, kPage, 3 * kPage - 1, 3 * kPage, kPages * kPage - 1}) {
            SCOPED_TRACE(i);
            uint8_t expected = i < 7 ? 0xFF : data[i - 7];
            if (i >= kPage && i < 3 * kPage)
                expected &= 0x0F;
            EXPECT_EQ(bytes[i], expected);
            EXPECT_EQ(flash.At(i), expected);
        }
        EXPECT_EQ(flash.At(kPages * kPage), 0xFF);

        // An erased page gives up its place in the file.
        ASSERT_TRUE(flash.Erase(2 * kPage, kPage));
        EXPECT_EQ(flash.StoredPages(), kPages - 1);
        EXPECT_EQ(flash.At(2 * kPage + 1), 0xFF);
        EXPECT_TRUE(std::filesystem::exists(pageFile));
    }
    EXPECT_FALSE(std::filesystem::exists(pageFile));
}

} // namespace
} // namespace tavro::sim
