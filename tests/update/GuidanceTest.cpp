// Chip dispatch, the key sentence and the guidance table.

#include "lang/Ini.h"
#include "update/Guidance.h"
#include "update/Updater.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavro {
namespace {

// Only A1 and C1 have to be matched; other tags, including empty and one-character ones, fall back
// to A2. Characters after the second are ignored, so A1x gives A1.
TEST(Dispatch, FirstTwoCharactersUpperCasedSelectTheProgrammer)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"A1", "A1"}, {"a1", "A1"}, {"A1x", "A1"}, {"c1", "C1"}, {"C1", "C1"}, {"A2", "A2"},
        {"B7", "A2"}, {"A", "A2"},   {"", "A2"},    {"a", "A2"},  {"C", "A2"},
    };
    for (const auto& [tag, programmer] : cases) {
        SCOPED_TRACE("tag '" + tag + "'");
        EXPECT_EQ(SelectProgrammer(tag), programmer);
    }
}

// Display texts with visible markers, so the sentence's pieces show in the result.
class GuidanceTest : public ::testing::Test {
protected:
    // Each text is a distinct marker in angle brackets, so an expected string shows which entries
    // were used and in what order. Tests that need absent texts use a separate CIni.
    void SetUp() override
    {
        m_path = m_scratch.WriteFile("guidance.ini",
                                     "[StringTable]\r\n"
                                     "IDS_COMMENT_1=<C1>\r\nIDS_COMMENT_2=<C2>\r\nIDS_COMMENT_3=<C3>\r\n"
                                     "IDS_COMMENT_4=<C4>\r\nIDS_COMMENT_5=<ready>\r\n"
                                     "IDS_ERR_DEV_NOT_CONNECT=<absent>\r\nIDS_ERR_DEV_NOT_CONNECT2=<how>\r\n"
                                     "IDS_ERR_NOT_OPEN_FILE=<open a package>\r\n");
        m_ini.SetFilePath(m_path);
    }

    test::ScratchDir m_scratch{"tavro-guidance"};
    std::filesystem::path m_path;
    CIni m_ini;
};

// Empty keys are skipped and the separators depend on how many remain: <C3> stands before the last
// of several, <C2> between the earlier ones. K1 and K3 alone therefore give <C1>K1<C3>K3<C4>, just
// as two neighbouring keys do.
TEST_F(GuidanceTest, KeySentence)
{
    struct Case {
        std::array<std::string, 3> keys;
        std::string sentence;
    };
    // The last two rows differ only in the case of the first key's letter: with A0 the sentence
    // gains <C2>B0 after the second key, with a0 it does not.
    const std::vector<Case> cases = {
        {{"", "", ""}, "<C1><C4>"},
        {{"K1", "", ""}, "<C1>K1<C4>"},
        {{"", "K2", ""}, "<C1>K2<C4>"},
        {{"", "", "K3"}, "<C1>K3<C4>"},
        {{"K1", "K2", ""}, "<C1>K1<C3>K2<C4>"},
        {{"K1", "", "K3"}, "<C1>K1<C3>K3<C4>"},
        {{"", "K2", "K3"}, "<C1>K2<C3>K3<C4>"},
        {{"K1", "K2", "K3"}, "<C1>K1<C2>K2<C3>K3<C4>"},
        {{"A0", "bB0", "C1"}, "<C1>A0<C2>bB0<C2>B0<C3>C1<C4>"},
        {{"a0", "bB0", "C1"}, "<C1>a0<C2>bB0<C3>C1<C4>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys[0] + "|" + c.keys[1] + "|" + c.keys[2]);
        EXPECT_EQ(BuildKeySentence(c.keys, m_ini), c.sentence);
    }
}

// The first flag says whether the instrument is present, the second whether a package is open. The
// keys matter only when the instrument is absent and a package is open, since then the user must
// be told what to hold; the other three results contain no key.
TEST_F(GuidanceTest, GuidanceByPresenceAndPackage)
{
    const std::array<std::string, 3> keys = {"PATTERN", "KIT", "TEMPO"};
    EXPECT_EQ(ComposeGuidance(false, true, keys, m_ini), "<absent><C1>PATTERN<C2>KIT<C3>TEMPO<C4>");
    EXPECT_EQ(ComposeGuidance(false, false, keys, m_ini), "<absent><how>");
    EXPECT_EQ(ComposeGuidance(true, true, keys, m_ini), "<ready>");
    EXPECT_EQ(ComposeGuidance(true, false, keys, m_ini), "<open a package>");
}

// With no file behind the CIni, each lookup yields an empty text instead of an error. What would
// be <absent><C1>K1<C4> shrinks to K1, the one piece that does not come from the table.
TEST_F(GuidanceTest, MissingTextsLeaveTheirPiecesEmpty)
{
    CIni missing;
    missing.SetFilePath(m_path.string() + ".absent");
    EXPECT_EQ(ComposeGuidance(false, true, {"K1", "", ""}, missing), "K1");
}

// The one-byte file is no valid package, yet it counts as open, so the check does not look at the
// content. Asking again after the removal shows that the answer follows the file system and is not
// remembered from the earlier call.
TEST(PackageOpen, NeedsAPathAndAFile)
{
    EXPECT_FALSE(IsPackageOpen(""));
    EXPECT_FALSE(IsPackageOpen("/nonexistent/tavro/package.DAT"));
    const test::ScratchDir scratch{"tavro-open-check"};
    const auto path = scratch.WriteFile("package.DAT", "x");
    EXPECT_TRUE(IsPackageOpen(path.string()));
    std::filesystem::remove(path);
    EXPECT_FALSE(IsPackageOpen(path.string()));
}

} // namespace
} // namespace tavro
