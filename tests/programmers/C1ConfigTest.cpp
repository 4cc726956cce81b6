// The C1 configuration text: which sections fill which value, the defaults of
// each read, the validation order and its messages, and the choice of the file.

#include "common/Clock.h"
#include "common/Paths.h"
#include "programmers/C1UpdateSys.h"
#include "programmers/ConfigSyntax.h"
#include "sim/InProcessBackend.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Fixture with one programmer on a backend that holds no instrument, so these tests exercise
// reading and validation alone. The programmer and the backend share the virtual clock, and `ui`
// gathers each message the programmer shows.
class C1ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test name and the process id together keep the directories of tests running at the
        // same time apart.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                ("tavro-c1config-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        programmer.SetNotifyWnd(&ui);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Writes a file into the test's directory and returns its path. Binary mode keeps the "\r\n"
    // and "\n" of a case exactly as given. The stream is a temporary that closes at the end of its
    // statement, so the file is complete before a caller reads it. A second call with the same
    // name replaces the text.
    std::string Write(const std::string& text, const std::string& name = "TEMP.INI")
    {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Reads `text` into the record and validates it.
    int ReadAndCheck(const std::string& text)
    {
        // A syntax error stops the reading but still counts as a successful read, so this holds
        // for the malformed texts too. Only a file that can't be opened returns false.
        EXPECT_TRUE(programmer.ReadConfigFile(Write(text)));
        return programmer.CheckConfig();
    }

    // The members below are built in this order: the backend needs the clock, and the programmer
    // needs both.
    fs::path m_dir;
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    test::RecordingUi ui{&clock};
    C1UpdateSys programmer{backend, clock};
};

// One text with the whole record expected after it. `check` is the result of CheckConfig: 0 for a
// valid record, 2 for a rejected one.
struct RecordCase {
    const char* name;
    std::string text;
    std::vector<uint32_t> reserved;
    uint32_t lineMode;
    uint32_t spiNumber;
    uint32_t chipSelect;
    uint32_t sectorSize;
    std::vector<std::string> messages;  // syntax messages, then the validation message
    int check;
};

TEST_F(C1ConfigTest, SectionsFillTheRecord)
{
    // Gives a case one reserved item, so that the check for an empty reserved list passes and the
    // case's own section decides the result.
    const std::string kReserved = "[reserved sector]\n0x0\n";
    // Keys are free text and only the value counts: "anything = 2 dual" gives line mode 2. After a
    // syntax error the values read so far stay and later lines are dropped: in "[line
    // mode]\n2\n[spi number]\nspi = 5" the 5 would be out of range, but it is never read, so the
    // SPI number stays 0 and the check returns 0. A malformed reserved item is different: "1e3"
    // shows a message, yet adds address 0 to the list.
    const std::vector<RecordCase> cases = {
        {"one reserved item, the rest defaults", "[reserved sector]\n0x10000  boot area\n", {0x10000}, 1, 0, 0, 0x10000,
         {}, 0},
        {"every section",
         "[reserved sector]\r\n0x00000\r\n0x10000\r\n[line mode]\r\nmode = 4\r\n[spi number]\r\nspi = 1\r\n"
         "[chip select number]\r\ncs = 1\r\n[sector size]\r\nsize = 0x1000\r\n",
         {0, 0x10000}, 4, 1, 1, 0x1000, {}, 0},
        {"header with blanks and mixed case", kReserved + "[ Line   Mode ]\nx = 2\n", {0}, 2, 0, 0, 0x10000, {}, 0},
        {"value cut at its first blank", kReserved + "[line mode]\nanything = 2 dual\n", {0}, 2, 0, 0, 0x10000, {}, 0},
        {"value line without a key", kReserved + "[spi number]\n= 1\n", {0}, 1, 1, 0, 0x10000, {}, 0},
        {"last value line of a section wins", kReserved + "[line mode]\na = 2\n[spi number]\ns = 1\n[line mode]\nb = 4\n",
         {0}, 4, 1, 0, 0x10000, {}, 0},
        {"reserved items accumulate in file order",
         "[reserved sector]\n0x30000\n0x10000\n[line mode]\nm = 2\n[reserved sector]\n0x10000\n0x0\n",
         {0x30000, 0x10000, 0x10000, 0}, 2, 0, 0, 0x10000, {}, 0},
        {"lines of other sections and before any header are ignored",
         "mode = 4\n0x20000\n[flash model]\nW25Q128\n[reserved sector]\n0x0\n", {0}, 1, 0, 0, 0x10000, {}, 0},
        {"value line without '=' stops the reading",
         kReserved + "[line mode]\n2\n[spi number]\nspi = 5\n", {0}, 1, 0, 0, 0x10000,
         {"can't find the symbol of = in 2"}, 0},
        {"header without ']' stops the reading", kReserved + "[line mode\nm = 7\n", {0}, 1, 0, 0, 0x10000,
         {"can't find the symbol of ] in [line mode"}, 0},
        {"invalid reserved item reads as address 0", "[reserved sector]\n1e3\n", {0}, 1, 0, 0, 0x10000,
         {"invalid decimal expression: 1E3"}, 0},
        {"no reserved item", "[line mode]\nm = 2\n", {}, 2, 0, 0, 0x10000,
         {"there is nothing in Reserved Sector    "}, 2},
        {"empty file", "", {}, 1, 0, 0, 0x10000, {"there is nothing in Reserved Sector    "}, 2},
        {"only the first failed check is shown", "[line mode]\nm = 3\n", {}, 3, 0, 0, 0x10000,
         {"there is nothing in Reserved Sector    "}, 2},
    };
    // One programmer serves all cases in turn, so a value left over from the previous text would
    // show up here as a wrong default.
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        ui.messages.clear();
        EXPECT_EQ(ReadAndCheck(c.text), c.check);
        const C1Config& record = programmer.Config();
        EXPECT_EQ(record.m_reservedSectors, c.reserved);
        EXPECT_EQ(record.m_lineMode, c.lineMode);
        EXPECT_EQ(record.m_spiNumber, c.spiNumber);
        EXPECT_EQ(record.m_chipSelect, c.chipSelect);
        EXPECT_EQ(record.m_sectorSize, c.sectorSize);
        EXPECT_EQ(ui.Texts(), c.messages);
    }
}

// One value for one section, with the message constant expected when it is out of range.
struct C1CheckCase {
    std::string section;
    std::string value;
    const char* message;  // null: valid
};

TEST_F(C1ConfigTest, ValidationRanges)
{
    // The values sit on both sides of each limit. Line mode accepts 1, 2 and 4 but not the 3
    // between them; the sector size runs from 1 to 0x10000 inclusive and needs no alignment, as
    // 4000 shows.
    const std::vector<C1CheckCase> cases = {
        {"line mode", "1", nullptr},
        {"line mode", "2", nullptr},
        {"line mode", "4", nullptr},
        {"line mode", "3", kC1LineModeOutOfRange},
        {"line mode", "0", kC1LineModeOutOfRange},
        {"line mode", "-1", kC1LineModeOutOfRange},
        {"spi number", "0", nullptr},
        {"spi number", "1", nullptr},
        {"spi number", "2", kC1SpiNumberOutOfRange},
        {"chip select number", "1", nullptr},
        {"chip select number", "2", kC1ChipSelectOutOfRange},
        {"chip select number", "0xFFFFFFFF", kC1ChipSelectOutOfRange},
        {"sector size", "0", kC1SectorSizeOutOfRange},
        {"sector size", "1", nullptr},
        {"sector size", "4000", nullptr},
        {"sector size", "0x10000", nullptr},
        {"sector size", "0x10001", kC1SectorSizeOutOfRange},
    };
    for (const C1CheckCase& c : cases) {
        SCOPED_TRACE(c.section + " = " + c.value);
        ui.messages.clear();
        // Just one section departs from the defaults, so a message can come only from the value
        // under test. The reserved address 0xFFFFFFFF satisfies the check for an empty list and
        // shows that the highest 32-bit address is accepted.
        const int result = ReadAndCheck("[reserved sector]\n0xFFFFFFFF\n[" + c.section + "]\nv = " + c.value + "\n");
        if (!c.message) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(ui.messages.empty());
            continue;
        }
        EXPECT_EQ(result, 2);
        // Fatal on purpose, because the lines below index the first message.
        ASSERT_EQ(ui.messages.size(), 1u);
        // The programmer adds two blanks of its own when it shows a validation message, on top of
        // those in the constant.
        EXPECT_EQ(ui.messages[0].text, std::string(c.message) + "  ");
        EXPECT_EQ(ui.messages[0].caption, "Error");
        EXPECT_EQ(ui.messages[0].icon, MessageIcon::Information);
    }
}

TEST_F(C1ConfigTest, ValidationMessagesKeepTheirTrailingBlanks)
{
    // This constant ends in two blanks and the others in three. With the two added on display, the
    // full message ends in four, as the table of SectionsFillTheRecord expects.
    EXPECT_EQ(std::string(kC1NoReservedSector), "there is nothing in Reserved Sector  ");
    EXPECT_EQ(std::string(kC1LineModeOutOfRange), "the line mode is out of range   ");
    EXPECT_EQ(std::string(kC1SpiNumberOutOfRange), "the spi number is out of range   ");
    EXPECT_EQ(std::string(kC1ChipSelectOutOfRange), "the chip select is out of range   ");
    EXPECT_EQ(std::string(kC1SectorSizeOutOfRange), "the size of block is out of range   ");
}

TEST_F(C1ConfigTest, EachReadStartsFromTheDefaults)
{
    const C1Config& record = programmer.Config();
    ASSERT_EQ(ReadAndCheck("[reserved sector]\n0x0\n[line mode]\nm = 4\n[sector size]\ns = 0x1000\n"), 0);
    // The second text leaves out line mode and sector size. They must return to 1 and 0x10000
    // instead of keeping 4 and 0x1000, and the reserved list must be replaced, not extended.
    ASSERT_EQ(ReadAndCheck("[reserved sector]\n0x20000\n"), 0);
    EXPECT_EQ(record.m_reservedSectors, std::vector<uint32_t>{0x20000});
    EXPECT_EQ(record.m_lineMode, 1u);
    EXPECT_EQ(record.m_sectorSize, 0x10000u);
}

TEST_F(C1ConfigTest, AnUnreadableFileKeepsTheEarlierRecord)
{
    const C1Config& record = programmer.Config();
    ASSERT_EQ(ReadAndCheck("[reserved sector]\n0x0\n[line mode]\nm = 2\n"), 0);
    // The open fails before the record is reset, so the values of the earlier read survive and
    // still validate below.
    EXPECT_FALSE(programmer.ReadConfigFile((m_dir / "missing.ini").string()));
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{kConfigOpenFailed});
    EXPECT_EQ(record.m_reservedSectors, std::vector<uint32_t>{0});
    EXPECT_EQ(record.m_lineMode, 2u);
    EXPECT_EQ(programmer.CheckConfig(), 0);
}

TEST_F(C1ConfigTest, RecordIsValidButEmptyBeforeAnyRead)
{
    const C1Config& record = programmer.Config();
    EXPECT_TRUE(record.m_reservedSectors.empty());
    EXPECT_EQ(record.m_lineMode, 1u);
    EXPECT_EQ(record.m_spiNumber, 0u);
    EXPECT_EQ(record.m_chipSelect, 0u);
    EXPECT_EQ(record.m_sectorSize, 0x10000u);
    // The defaults are within their ranges, but the reserved list is empty, and that alone makes
    // the check return 2.
    EXPECT_EQ(programmer.CheckConfig(), 2);
}

// Without a configuration path the programmer reads C1.ini beside the
// executable, and keeps that path for later runs.
TEST_F(C1ConfigTest, FallsBackToC1IniBesideTheExecutable)
{
    const fs::path fallback = fs::path(GetAppDirectory()) / "C1.ini";
    // Stops before anything is written, since the lines below would overwrite and then delete a
    // file that was already there.
    ASSERT_FALSE(fs::exists(fallback)) << "a C1.ini already lies beside the test executable";
    // Line mode 3 is invalid, so the run ends at validation, and its message proves that this file
    // was the one read.
    std::ofstream(fallback, std::ios::binary) << "[reserved sector]\n0x0\n[line mode]\nm = 3\n";
    const std::string data = Write("data", "TEMP.BIN");
    EXPECT_EQ(programmer.Update(data), PartResult::EndedWithoutStatus);
    // The file lies outside the test's directory, where TearDown would not remove it.
    fs::remove(fallback);
    // No separator is added here, so this also requires the directory text to end in one.
    EXPECT_EQ(programmer.ConfigPath(), GetAppDirectory() + "C1.ini");
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{std::string(kC1LineModeOutOfRange) + "  "});
}

} // namespace
} // namespace tavro
