// The language file reader: the private-profile rules that translators rely on,
// and the display-text escape.

#include "lang/Ini.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavro {
namespace {

// Writes small language files into a scratch directory and compares what the reader returns for a
// section and key with the expected text. A fixture object is built per test and points one reader
// at a path where no file exists yet; a test then writes the content and looks keys up, either raw
// through ReadValue or as display text through GetLangText. Tests that skip the write exercise the
// default value instead. A second fixture reads the real language file, so its tests fail when a
// text there is lost or loses its blanks.
class IniFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_ini.SetFilePath(m_scratch.Path("Eng.ini"));
    }

    // The name must match the one given in SetUp, because m_ini looks at that path and would
    // otherwise answer with the default.
    void Write(const std::string& content) { m_scratch.WriteFile("Eng.ini", content); }

    test::ScratchDir m_scratch{"tavro-ini"};
    CIni m_ini;
};

struct LookupCase {
    const char* name;
    const char* file;
    const char* section;
    const char* key;
    const char* expected;
};

TEST_F(IniFile, ReadsValuesByTheProfileRules)
{
    // Blanks outside quotes are dropped and blanks inside are kept: K followed by two blanks and
    // "two words" reads without them, while the quoted "  padded " loses just its quotes. A lookup
    // stops at the first section of a matching name, so L=3 in the second [S] reads as empty even
    // though the first [S] has no L.
    const std::vector<LookupCase> cases = {
        {"plain", "[S]\nK=v\n", "S", "K", "v"},
        {"section case", "[stringtable]\nK=v\n", "StringTable", "K", "v"},
        {"key case", "[S]\nids_caption=v\n", "S", "IDS_CAPTION", "v"},
        {"blanks around key and value", "[S]\n  K \t=  two words \t\n", "S", "K", "two words"},
        {"blanks before section", "  [S]  \nK=v\n", "S", "K", "v"},
        {"blanks inside brackets", "[ S ]\nK=v\n", "S", "K", "v"},
        {"first equals splits", "[S]\nK=a=b=c\n", "S", "K", "a=b=c"},
        {"empty value", "[S]\nK=\n", "S", "K", ""},
        {"CR LF lines", "[S]\r\nK=v\r\nL=w\r\n", "S", "L", "w"},
        {"no final newline", "[S]\nK=v", "S", "K", "v"},
        {"missing key", "[S]\nK=v\n", "S", "Other", ""},
        {"missing section", "[S]\nK=v\n", "T", "K", ""},
        {"key of another section", "[S]\nK=v\n[T]\nL=w\n", "S", "L", ""},
        {"key before any section", "K=v\n[S]\n", "S", "K", ""},
        {"first duplicate key wins", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        {"first section of a name counts", "[S]\nK=1\n[T]\n[S]\nK=2\nL=3\n", "S", "L", ""},
        {"key without equals", "[S]\nK\n", "S", "K", ""},
        {"comment line", "[S]\n;K=v\n", "S", ";K", ""},
        {"double quotes stripped", "[S]\nK=\"  padded \"\n", "S", "K", "  padded "},
        {"single quotes stripped", "[S]\nK='x'\n", "S", "K", "x"},
        {"unmatched quote kept", "[S]\nK=\"x\n", "S", "K", "\"x"},
        {"byte order mark", "\xEF\xBB\xBF[S]\nK=v\n", "S", "K", "v"},
        {"UTF-8 value", "[S]\nK=Gerät öffnen\n", "S", "K", "Gerät öffnen"},
        {"misspelled key stays apart", "[S]\nIDC_STC_VERSION=v\n", "S", "IDC_STC_VERSTION", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is replaced for each case while m_ini keeps its path, so these lookups also
        // need ReadValue to see the current content and not that of an earlier case.
        Write(c.file);
        EXPECT_EQ(m_ini.ReadValue(c.section, c.key), c.expected);
    }
}

TEST_F(IniFile, MissingFileOrPathReadsAsTheDefault)
{
    // Nothing has been written yet, so the path set in SetUp names no file. Without a third
    // argument the default is the empty string.
    EXPECT_EQ(m_ini.ReadValue("S", "K"), "");
    EXPECT_EQ(m_ini.ReadValue("S", "K", "fallback"), "fallback");
    CIni unset;
    EXPECT_EQ(unset.ReadValue("S", "K"), "");
}

TEST_F(IniFile, PipeDeviceOrOversizedFileReadsAsTheDefault)
{
    // None of these may stall or flood the reader: each reads as a missing file.
    const std::filesystem::path fifo = m_scratch.MakeNonRegularFile("fifo.ini");
    const std::filesystem::path huge = m_scratch.Path("huge.ini");
    // The section and key lines take 8 bytes, so this file is 8 bytes over the limit. It holds a
    // valid K=v at its start, which shows that an oversized file is refused whole and not read up
    // to the limit.
    std::ofstream(huge, std::ios::binary) << "[S]\nK=v\n" << std::string(kMaxIniFileBytes, ';');
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), huge, m_scratch.Path()}) {
        SCOPED_TRACE(path);
        m_ini.SetFilePath(path);
        EXPECT_EQ(m_ini.ReadValue("S", "K", "fallback"), "fallback");
    }
    // 8 bytes of lines plus kMaxIniFileBytes - 8 of filler make exactly the limit, which is still
    // accepted.
    Write("[S]\nK=v\n" + std::string(kMaxIniFileBytes - 8, ';'));
    // The loop left m_ini pointing at the scratch directory, so the path has to be set back before
    // this read.
    m_ini.SetFilePath(m_scratch.Path("Eng.ini"));
    EXPECT_EQ(m_ini.ReadValue("S", "K", "fallback"), "v");
}

TEST_F(IniFile, LongValuesAreReadWhole)
{
    // Around the lengths where a fixed 512-byte buffer would cut the value.
    for (size_t length : {511u, 512u, 1023u, 2000u, 100000u}) {
        SCOPED_TRACE(length);
        std::string value;
        // The repeating alphabet makes a lost or shifted stretch show up, which a run of one
        // letter would hide unless the length changed.
        for (size_t i = 0; i < length; ++i)
            value.push_back(static_cast<char>('a' + i % 26));
        Write("[S]\nK=" + value + "\nL=next\n");
        EXPECT_EQ(m_ini.ReadValue("S", "K"), value);
        // L follows the long line, so this fails if the tail of that line is taken for a line of
        // its own or the reader loses its place.
        EXPECT_EQ(m_ini.ReadValue("S", "L"), "next");
    }
}

TEST_F(IniFile, LangTextTurnsOnlyBackslashNIntoLineBreaks)
{
    // A backslash does not escape another one: in double\\nslash the first backslash stays and the
    // second pairs with the n, giving one backslash and a line break. A lone backslash at the end
    // and an upper-case \N pass through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(First line\nSecond line)", "First line\nSecond line"},
        {R"(tab\tstays)", R"(tab\tstays)"},
        {R"(double\\nslash)", "double\\\nslash"},
        {R"(\n\n)", "\n\n"},
        {R"(ends with \)", R"(ends with \)"},
        {R"(\N upper)", R"(\N upper)"},
    };
    for (const auto& [stored, shown] : cases) {
        SCOPED_TRACE(stored);
        Write("[StringTable]\nIDS_X=" + stored + "\n");
        EXPECT_EQ(GetLangText(m_ini, "IDS_X"), shown);
    }
}

TEST_F(IniFile, LangTextComesFromTheStringTableOnly)
{
    // The caption key exists only under [Config], so a search that ignored sections would return
    // "wrong" here instead of an empty text.
    Write("[Config]\nIDS_STRING_CAPTION=wrong\n[StringTable]\nIDC_STC_GROUP1=Step 1\n");
    EXPECT_EQ(GetLangText(m_ini, "IDS_STRING_CAPTION"), "");
    EXPECT_EQ(GetLangText(m_ini, "IDC_STC_GROUP1"), "Step 1");
}

} // namespace
} // namespace tavro

namespace tavro {
namespace {

// The language file that ships beside the programs.
class ShippedLanguageFile : public ::testing::Test {
protected:
    void SetUp() override { m_ini.SetFilePath(TAVRO_LANGUAGE_FILE); }
    CIni m_ini;
};

TEST_F(ShippedLanguageFile, GivesATextForEveryKey)
{
    // IDC_STC_VERSTION is spelled as the file has to spell it, since the reader does not match
    // near misses. GetLangText returns an empty text for an absent key, so a missing entry and an
    // empty one fail alike.
    for (const char* key :
         {"IDS_STRING_CAPTION", "IDC_STC_GROUP1", "IDC_STC_GROUP2", "IDC_STC_PRO_MODEL", "IDC_STC_VERSTION",
          "IDS_ERR_OPEN_FILE_FAILED", "IDS_ERR_FILE_HDR_CHECKSUM", "IDS_ERR_DATA_HDR_CHECKSUM",
          "IDS_ERR_CNFG_FILE1_CHECKSUM", "IDS_ERR_CNFG_FILE2_CHECKSUM", "IDS_ERR_CNFG_FILE3_CHECKSUM",
          "IDS_ERR_DATA_FILE1_CHECKSUM", "IDS_ERR_DATA_FILE2_CHECKSUM", "IDS_ERR_DATA_FILE3_CHECKSUM",
          "IDS_UPDATE_SUCCESSFUL", "IDS_UPDATE_FAILED", "IDS_ERR_DEV_NOT_CONNECT", "IDS_ERR_DEV_NOT_CONNECT2",
          "IDS_ERR_NOT_OPEN_FILE", "IDS_COMMENT_1", "IDS_COMMENT_2", "IDS_COMMENT_3", "IDS_COMMENT_4",
          "IDS_COMMENT_5"}) {
        EXPECT_FALSE(GetLangText(m_ini, key).empty()) << key;
    }
}

TEST_F(ShippedLanguageFile, KeySentencePiecesKeepTheirBlanks)
{
    // The key names are inserted between the pieces with no blanks added, so each piece must bring
    // its own. As the reader trims unquoted values, a piece with a blank at its edge needs quotes
    // in the file.
    const std::string sentence = GetLangText(m_ini, "IDS_COMMENT_1") + "MENU" + GetLangText(m_ini, "IDS_COMMENT_2") +
                                 "ENTER" + GetLangText(m_ini, "IDS_COMMENT_3") + "EXIT" +
                                 GetLangText(m_ini, "IDS_COMMENT_4");
    // The 30 characters run through " down": "Hold " is 5, MENU makes 9, ", " 11, ENTER 16, " and
    // " 21, EXIT 25 and " down" 30. Wording after that may change freely.
    EXPECT_EQ(sentence.substr(0, 30), "Hold MENU, ENTER and EXIT down");
}

} // namespace
} // namespace tavro
