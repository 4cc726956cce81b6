// The pure configuration readers of the A2 and C1 programmers: text in, the
// record and the reader's messages out, with nothing shown; a file read the
// same way as the text it holds.

#include "A2TestSupport.h"

#include "programmers/A2Config.h"
#include "programmers/C1Config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

namespace tavro {
namespace {

namespace fs = std::filesystem;
using Messages = ConfigDiagnostics;

// One text with what the A2 reader must make of it. The function sets only the fields that differ
// from the defaults, and a null one stands for the defaults themselves.
struct A2ReadCase {
    std::string name;
    std::string text;
    std::function<void(A2Config&)> expected;  // applied to the defaults
    Messages messages;
};

// Two sorts of bad input are told apart: a bad number becomes 0 and the reading goes on, while a
// broken header or a missing '=' ends the reading and keeps the fields read so far.
TEST(A2ConfigReaderTest, TextGivesTheRecordAndTheMessagesInOrder)
{
    // Where a header lacks its ']', the lines after it are lost as well: chip type 7 stays, but
    // neither the block size 8 nor the model X reaches the record. The same holds for
    // maxsectorerasetime after the line without '='.
    const std::vector<A2ReadCase> cases = {
        {"an empty text gives the defaults", "", nullptr, {}},
        {"invalid numbers read as 0, each with its message, and the reading goes on",
         "[Block Size]\nsize = 12G\n[Sector Address List]\n0x0\nzz\n0x800\n",
         [](A2Config& c) {
             c.m_blockSize = 0;
             // The bad entry keeps its place as 0, so 0x800 stays third in the list.
             c.m_sectorAddrs = {0x0, 0x0, 0x800};
         },
         {"invalid decimal expression: 12G", "invalid decimal expression: ZZ"}},
        {"a cycle line with an invalid number still takes its place in the list",
         "[Program Cycle]\nprogramcycles = 2\naddr1 = 2AAH\ndata1 = 0xAX\naddr2 = 0x555\ndata2 = 0xa0\n",
         [](A2Config& c) {
             c.m_programCycles = 2;
             c.m_programAddrs = {0x2aa, 0x555};
             // The bad data word is kept as 0, so 0xa0 still pairs with the second address, 0x555.
             // The message shows AX because the 0x is taken off before the digits are checked.
             c.m_programData = {0x0, 0xa0};
         },
         {"invalid hex expression: AX"}},
        {"a header without ']' ends the reading and keeps what came before",
         "[Chip Type]\n= 7\n[Block Size\nsize = 8\n[Flash Modle]\nX\n",
         [](A2Config& c) { c.m_chipType = 7; },
         {"can't find the symbol of ] in [Block Size"}},
        {"a keyed line without '=' ends the reading",
         "[Reserved Sector]\n0x10\n[Time]\nmaxwriteback 5\nmaxsectorerasetime = 9\n",
         [](A2Config& c) { c.m_reservedSectors = {0x10}; },
         {"can't find the symbol of = in maxwriteback 5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Messages messages;
        const A2Config record = ReadA2ConfigText(c.text, messages);
        A2Config expected;
        // Calling an empty std::function would throw, so the row without changes skips the call.
        if (c.expected)
            c.expected(expected);
        EXPECT_EQ(record, expected);
        EXPECT_EQ(messages, c.messages);
    }
}

// A warning and an error can stand side by side in one check; the error then decides the result.
TEST(A2ConfigReaderTest, CheckReportsTheWarningBesideTheFirstError)
{
    // A row changes the default A2Text, which is valid as it stands. A null warning or error means
    // that none is expected.
    struct Case {
        std::string name;
        std::function<void(test::A2Text&)> change;
        ConfigResult result;
        const char* warning;
        const char* error;
    };
    // In the last row both the sector list and the reserved list are empty, yet only the missing
    // reserved sector is reported: the check stops at its first error.
    const std::vector<Case> cases = {
        {"valid", nullptr, kConfigValid, nullptr, nullptr},
        {"no model name", [](auto& t) { t.flashModel.clear(); }, kConfigWarning, kA2NoFlashModel, nullptr},
        {"no model name and an odd block size",
         [](auto& t) {
             t.flashModel.clear();
             t.blockSize = 3;
         },
         kConfigError, kA2NoFlashModel, kA2BlockSizeOdd},
        {"two errors: the first in check order wins",
         [](auto& t) {
             t.sectors.clear();
             t.reserved.clear();
         },
         kConfigError, nullptr, kA2NoReservedSector},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::A2Text text;
        if (c.change)
            c.change(text);
        Messages messages;
        const A2ConfigCheck check = CheckA2Config(ReadA2ConfigText(text.Text(), messages));
        // The text must read without messages, so that the result comes from the check and not
        // from a syntax error.
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(check.result, c.result);
        // EXPECT_STREQ takes null pointers and holds two of them equal, so rows without a warning
        // need no branch.
        EXPECT_STREQ(check.warning, c.warning);
        EXPECT_STREQ(check.error, c.error);
    }
}

// A scratch directory for configuration files, removed with the fixture.
class ConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The test name and the process id keep tests that run at the same time out of each
        // other's directory.
        m_dir = fs::temp_directory_path() /
                ("tavro-config-reader-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    // GoogleTest also calls this after a failed assertion, so the directory does not stay behind.
    void TearDown() override { fs::remove_all(m_dir); }

    // Each call replaces the same file. Binary mode keeps the line ends of the text as they are,
    // and the temporary stream closes at the end of its statement, so the file is complete when
    // the path is returned.
    fs::path Write(const std::string& text)
    {
        const fs::path path = m_dir / "TEMP.INI";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return path;
    }

    fs::path m_dir;
};

// Texts of both families, with the syntax errors and bad numbers the readers report.
const std::vector<std::string>& SampleTexts()
{
    // Both readers get every text, so each also meets sections written for the other family, with
    // LF and CRLF line ends and with an empty file.
    static const std::vector<std::string> texts = {
        test::A2Text{}.Text(),
        "[Block Size]\r\nsize = 12G\r\n[Sector Address List]\r\n0x0\r\n0x800 ; remark\r\n",
        "[Program Cycle]\nprogramcycles = 1\naddr1 = 2AAH\n[Chip Type\n= 3\n",
        "[reserved sector]\r\n0x00000\r\n0x10000\r\n[line mode]\r\nmode = 4\r\n[sector size]\r\nsize = 0x1000\r\n",
        "[reserved sector]\n1e3\n[spi number]\n1\n[line mode]\nm = 2\n",
        "",
    };
    return texts;
}

TEST_F(ConfigFileTest, AFileReadsAsTheTextItHolds)
{
    for (const std::string& text : SampleTexts()) {
        SCOPED_TRACE(text);
        const fs::path path = Write(text);
        // Each reading has its own list, so a message missing from one cannot be made up for by
        // another.
        Messages a2TextMessages, a2FileMessages, c1TextMessages, c1FileMessages;
        const A2Config a2 = ReadA2ConfigText(text, a2TextMessages);
        const C1Config c1 = ReadC1ConfigText(text, c1TextMessages);
        // The file readers return an optional; an empty one never equals a record, so a failed
        // open fails here too.
        EXPECT_EQ(ReadA2ConfigFile(path, a2FileMessages), a2);
        EXPECT_EQ(a2FileMessages, a2TextMessages);
        EXPECT_EQ(ReadC1ConfigFile(path, c1FileMessages), c1);
        EXPECT_EQ(c1FileMessages, c1TextMessages);
    }
}

TEST_F(ConfigFileTest, AFileThatCannotBeOpenedGivesNoRecordAndOneMessage)
{
    // The directory is a case of its own: on Linux it can be opened for reading, and only the read
    // then fails.
    for (const fs::path& path : {m_dir / "missing.ini", m_dir}) {
        SCOPED_TRACE(path.string());
        Messages a2Messages, c1Messages;
        EXPECT_FALSE(ReadA2ConfigFile(path, a2Messages).has_value());
        EXPECT_FALSE(ReadC1ConfigFile(path, c1Messages).has_value());
        EXPECT_EQ(a2Messages, Messages{kConfigOpenFailed});
        EXPECT_EQ(c1Messages, Messages{kConfigOpenFailed});
    }
}

} // namespace
} // namespace tavro
