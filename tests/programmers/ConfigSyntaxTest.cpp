// The chip configuration syntax shared by the A2 and C1 readers: numbers,
// line cleaning, and the three kinds of content line, each as a table of cases.

#include "common/RunUi.h"
#include "programmers/ConfigSyntax.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace tavro {
namespace {

// One number text, the value it must give and the one message it may leave.
struct NumberCase {
    std::string text;
    uint32_t value;
    std::string message;  // empty: none expected
};

// Three outcomes are covered: a clean number, a number cut short or clamped in silence, and an
// invalid one that gives 0 with a message.
TEST(ParseNumberTest, FormsAndMessages)
{
    // A 0x in front, an H behind or both make the number hexadecimal, in either case. Digits end
    // quietly at '.' or '-', so 12.7 gives 12 and 5-3 gives 5. Too large a value is held at
    // 0xFFFFFFFF, also with a minus sign, while -1 wraps around to it. The message shows the text
    // in upper case without the hex marks: "0x1g h" loses 0x and h and leaves "1G " with its
    // blank.
    const std::vector<NumberCase> cases = {
        {"0x1f", 31, ""},
        {"1FH", 31, ""},
        {"0X1FH", 31, ""},
        {"1fh", 31, ""},
        {"abh", 171, ""},
        {"0x", 0, ""},
        {"h", 0, ""},
        {"  0x10  ", 16, ""},
        {"12.7", 12, ""},
        {"5-3", 5, ""},
        {"-1", 0xFFFFFFFFu, ""},
        {"-", 0, ""},
        {"", 0, ""},
        {"4294967295", 0xFFFFFFFFu, ""},
        {"4294967296", 0xFFFFFFFFu, ""},
        {"-4294967296", 0xFFFFFFFFu, ""},
        {"0x100000000", 0xFFFFFFFFu, ""},
        {"1e3", 0, "invalid decimal expression: 1E3"},
        {"5;note", 0, "invalid decimal expression: 5;NOTE"},
        {"0xzz", 0, "invalid hex expression: ZZ"},
        {"0x1g h", 0, "invalid hex expression: 1G "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text: '" + c.text + "'");
        ConfigDiagnostics diagnostics;
        EXPECT_EQ(ParseNumber(c.text, &diagnostics), c.value);
        if (c.message.empty())
            EXPECT_TRUE(diagnostics.empty());
        else
            EXPECT_EQ(diagnostics, ConfigDiagnostics{c.message});
    }
}

TEST(ShowConfigMessagesTest, EachInTheFrameworksBoxInOrder)
{
    test::RecordingUi ui;
    ShowConfigMessages(&ui, {"first", "second"});
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.Texts(), (std::vector<std::string>{"first", "second"}));
    for (const auto& message : ui.messages) {
        EXPECT_EQ(message.caption, kApplicationCaption);
        EXPECT_EQ(message.icon, MessageIcon::None);
    }
    // A null ui is accepted, and the messages are then dropped.
    ShowConfigMessages(nullptr, {"nobody to tell"});
}

// Without a list the message is lost, but the value is the same 0 as with one.
TEST(ParseNumberTest, WithoutDiagnosticsGivesZeroQuietly) { EXPECT_EQ(ParseNumber("1e3", nullptr), 0u); }

TEST(CollapseBlanksTest, TrimsAndJoinsRunsOfBlanksAndTabs)
{
    // A carriage return at the end goes with the blanks, so lines from CRLF files come out like
    // any others. A vertical tab is not a blank and stays.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a \t  b", "a b"},
        {" \t x\t=\t5 \r", "x = 5"},
        {"a\vb", "a\vb"},
        {"   ", ""},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        // CollapseBlanks changes its argument in place, so it works on a copy of the table's text.
        std::string line = in;
        CollapseBlanks(line);
        EXPECT_EQ(line, out);
    }
}

// A reader with one section of each kind, recording what reaches it.
class RecordingSections final : public ConfigSections {
public:
    // Only counted, to show which of the two read functions calls it.
    void Reset() override { ++resets; }
    // The name arrives in lower case with its blanks collapsed, so "[ Chip   Type ]" is asked for
    // as "chip type". For nullopt the reader skips the lines of the section.
    std::optional<LineKind> KindOf(const std::string& section) const override
    {
        if (section == "value" || section == "chip type")
            return LineKind::Value;
        if (section == "keyed")
            return LineKind::Keyed;
        if (section == "item")
            return LineKind::Item;
        return std::nullopt;
    }
    // Headers of unknown sections arrive here too; only their lines are held back.
    void OnHeader(const std::string& section) override { seen.push_back("[" + section + "]"); }
    // The key is set for keyed lines only: "Resetaddr = 0x3000" is recorded as
    // "keyed:resetaddr=12288", while "x=5" in a value section loses its x and gives "chip type:5".
    void OnLine(const ContentLine& line, ConfigDiagnostics& diagnostics) override
    {
        std::string entry = line.section + ":";
        if (!line.key.empty())
            entry += line.key + "=";
        // Number messages go into the same list as the reader's own syntax messages, so one list
        // keeps the order of both.
        entry += std::to_string(ParseNumber(line.value, &diagnostics));
        seen.push_back(entry);
    }
    int resets = 0;
    std::vector<std::string> seen;
};

// One text, the headers and lines that must reach the sections, and the messages left behind.
struct ReadCase {
    std::string name;
    std::string text;
    std::vector<std::string> seen;
    std::vector<std::string> messages;
};

TEST(ReadChipConfigLinesTest, LineKindsHeadersAndStops)
{
    // A value ends at its first blank: "5 ; note" gives 5, but "5;note" has no blank, so all of it
    // goes to ParseNumber and is invalid. In "x = 0x10 = 4" the first '=' splits the line and the
    // blank then cuts the value to 0x10, which is 16. A missing '=' ends the reading only in value
    // and keyed sections; item lines, unknown sections and lines before the first header do
    // without it.
    const std::vector<ReadCase> cases = {
        {"header with blanks and case", "[ Chip   Type ]\nx=5\n", {"[chip type]", "chip type:5"}, {}},
        {"tabs inside a header", "[\tChip\t\tType\t]\r\nx=7\r\n", {"[chip type]", "chip type:7"}, {}},
        {"text after the bracket is ignored", "[value] trailing\nx=1\n", {"[value]", "value:1"}, {}},
        {"header without bracket stops reading",
         "[value]\nx=1\n[keyed\n[value]\nx=2\n",
         {"[value]", "value:1"},
         {"can't find the symbol of ] in [keyed"}},
        {"comments only at line start",
         "[value]\n   ; note\n// note\nx=3\n",
         {"[value]", "value:3"},
         {}},
        {"value cut at the first blank", "[value]\nx = 5 ; note\n", {"[value]", "value:5"}, {}},
        {"value with a glued remark",
         "[value]\nx = 5;note\n",
         {"[value]", "value:0"},
         {"invalid decimal expression: 5;NOTE"}},
        {"equals as last character", "[value]\nx =\n", {"[value]", "value:0"}, {}},
        {"only the first equals counts", "[value]\nx = 0x10 = 4\n", {"[value]", "value:16"}, {}},
        {"value line without equals stops reading",
         "[value]\nx 5\nx = 6\n",
         {"[value]"},
         {"can't find the symbol of = in x 5"}},
        {"keyed line lower-cases and trims the key",
         "[keyed]\nResetaddr = 0x3000\nreset addr = 0x10\n",
         {"[keyed]", "keyed:resetaddr=12288", "keyed:reset addr=16"},
         {}},
        {"keyed line without equals stops reading",
         "[keyed]\nresetaddr\n[value]\nx=1\n",
         {"[keyed]"},
         {"can't find the symbol of = in resetaddr"}},
        {"item line up to its first blank",
         "[item]\n0x10000  remark\n0x20000\n",
         {"[item]", "item:65536", "item:131072"},
         {}},
        {"item lines need no equals", "[item]\n7 = 9\n", {"[item]", "item:7"}, {}},
        {"lines before any header and in unknown sections are ignored",
         "x 1\n[other]\nno equals here\n[value]\nx=2\n",
         {"[other]", "[value]", "value:2"},
         {}},
        {"empty text", "", {}, {}},
        {"comments and blank lines only", "\n  \n;a\n//b\n\t\n", {}, {}},
        {"last line without line end", "[value]\nx=9", {"[value]", "value:9"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigDiagnostics diagnostics;
        RecordingSections sections;
        std::istringstream in(c.text);
        ReadChipConfigLines(in, sections, diagnostics);
        EXPECT_EQ(sections.seen, c.seen);
        EXPECT_EQ(diagnostics, c.messages);
        // Reading from a stream leaves the reset to the caller; only reading a file does it, as
        // the next test shows.
        EXPECT_EQ(sections.resets, 0);
    }
}

TEST(ReadChipConfigTest, OpensResetsAndReadsAFile)
{
    // A random suffix keeps runs at the same time apart.
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tavro-syntax-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "chip.ini";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is read.
    std::ofstream(path, std::ios::binary) << "[value]\r\nx = 0x20\r\n";

    ConfigDiagnostics diagnostics;
    RecordingSections sections;
    EXPECT_TRUE(ReadChipConfig(path, sections, diagnostics));
    EXPECT_EQ(sections.resets, 1);
    EXPECT_EQ(sections.seen, (std::vector<std::string>{"[value]", "value:32"}));
    EXPECT_TRUE(diagnostics.empty());

    // Neither path may cause a reset: a file that cannot be read leaves the sections as they were.
    for (const auto& unreadable : {dir / "missing.ini", dir}) {
        SCOPED_TRACE(unreadable.string());
        ConfigDiagnostics failed;
        RecordingSections untouched;
        EXPECT_FALSE(ReadChipConfig(unreadable, untouched, failed));
        EXPECT_EQ(untouched.resets, 0);
        // The message is a fixed text, compared with its blank at the end, and does not tell the
        // path.
        EXPECT_EQ(failed, ConfigDiagnostics{"can't open the configure file A2.ini "});
    }
    // The checks above are all EXPECTs, which go on after a failure, so this line is still
    // reached.
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tavro
