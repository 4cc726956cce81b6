// The A1 configuration reader: number forms, defaults and the message of every
// refused key.

#include "common/Clock.h"
#include "common/Paths.h"
#include "programmers/A1TestSupport.h"
#include "programmers/CPcWriter.h"
#include "sim/InProcessBackend.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavro {
namespace {

// Feeds configuration texts to CPcWriter::ReadConfigFile and checks the values it stores or the
// message it shows. The table of cases drives one test: each row's text is written to a scratch
// file, the writer is pointed at that file and reads it, and the recorded messages decide whether
// the row behaved as an accepted or a refused one. Further tests cover an absent file, an empty
// path and a writer with no interface attached. The path has to be set before each read, and the
// recorded messages must be cleared between rows because the rows share one writer and one
// recording interface.
struct Values {
    uint32_t chipType;
    uint32_t chipSize;
    uint32_t startAddress;
    uint32_t packetLength;
    uint32_t timeOver;
};

// An empty message selects the accepting checks, and values are compared whenever they are
// present. Refused rows leave values empty, so what the record holds after a refusal is not pinned
// down here.
struct ConfigCase {
    const char* name;
    std::string config;
    std::string message;            // empty: accepted
    std::optional<Values> values;   // checked when accepted
};

// These texts are compared for equality, so a change of wording or punctuation in the reader has
// to be repeated here. The data length has two of them: one for a text that is no size, one for a
// size that is no multiple of 64.
const std::string kChipSizeMessage = "Invalid format of chip size in configure.ini";
const std::string kAddressMessage = "Invalid format of start address in configure.ini";
const std::string kLengthMessage = "Invalid format of data length in configure.ini";
const std::string kMultipleMessage = "The data length in configure.ini must be multiple of 64";
const std::string kChipTypeMessage = "The value of chip type in configure.ini must be a decimal number";
const std::string kTimeOverMessage = "The value of time over in configure.ini must be a decimal number";

using test::A1Config;

// A1Config leaves out the key of an empty argument and fills in a time over of 1000 when the fifth
// argument is omitted, which is why most accepted rows expect 1000. A key left out gives 0, except
// the packet length, which becomes 65536.
std::vector<ConfigCase> ConfigCases()
{
    // The overflow rows sit on the edge of 32 bits: 4095M is 4095 * 1048576 = 4293918720 and fits,
    // while 4194304K is 4194304 * 1024 = 4294967296, one more than fits. 4294967295 would fit but
    // is refused as well. The last row is written out by hand to vary case and blanks; its "chip
    // name" stands in the transmission section, where that key carries the start address, and its
    // missing data length and time over give 65536 and 0.
    return {
        {"example", A1Config("2", "512K", "0x10000", "4096", "1000"), "", Values{2, 524288, 0x10000, 4096, 1000}},
        // Sizes: decimal with an optional K or M, upper-cased first.
        {"size lower-case k", A1Config("2", "512k", "0", "4096"), "", Values{2, 524288, 0, 4096, 1000}},
        {"size decimal", A1Config("2", "524288", "0", "4096"), "", Values{2, 524288, 0, 4096, 1000}},
        {"size M", A1Config("2", "4M", "0", "4096"), "", Values{2, 4194304, 0, 4096, 1000}},
        {"size hexadecimal", A1Config("2", "0x80000", "0", "4096"), kChipSizeMessage, {}},
        {"size letters before K", A1Config("2", "5A2K", "0", "4096"), kChipSizeMessage, {}},
        {"size missing", A1Config("2", "", "0", "4096"), "", Values{2, 0, 0, 4096, 1000}},
        {"size negative", A1Config("2", "-512K", "0", "4096"), kChipSizeMessage, {}},
        {"size all ones", A1Config("2", "4294967295", "0", "4096"), kChipSizeMessage, {}},
        {"size beyond 32 bits", A1Config("2", "99999999999", "0", "4096"), kChipSizeMessage, {}},
        {"size K beyond 32 bits", A1Config("2", "4194304K", "0", "4096"), kChipSizeMessage, {}},
        {"size largest M", A1Config("2", "4095M", "0", "4096"), "", Values{2, 4095u << 20, 0, 4096, 1000}},
        // Start addresses: decimal, "0x" prefix or "H" suffix.
        {"address suffix", A1Config("2", "512K", "10000h", "4096"), "", Values{2, 524288, 65536, 4096, 1000}},
        {"address decimal", A1Config("2", "512K", "65536", "4096"), "", Values{2, 524288, 65536, 4096, 1000}},
        {"address stops at G", A1Config("2", "512K", "0x1G", "4096"), "", Values{2, 524288, 1, 4096, 1000}},
        {"address prefix alone", A1Config("2", "512K", "0x", "4096"), "", Values{2, 524288, 0, 4096, 1000}},
        {"address bare hexadecimal", A1Config("2", "512K", "12AB", "4096"), kAddressMessage, {}},
        {"address negative", A1Config("2", "512K", "-1", "4096"), kAddressMessage, {}},
        {"address negative suffix", A1Config("2", "512K", "-10H", "4096"), kAddressMessage, {}},
        {"address beyond 32 bits", A1Config("2", "512K", "0x100000000", "4096"), kAddressMessage, {}},
        {"address missing", A1Config("2", "512K", "", "4096"), "", Values{2, 524288, 0, 4096, 1000}},
        // Packet lengths: sizes that are multiples of 64; 0 or missing is 65536.
        {"length 100", A1Config("2", "512K", "0", "100"), kMultipleMessage, {}},
        {"length 0", A1Config("2", "512K", "0", "0"), "", Values{2, 524288, 0, 65536, 1000}},
        {"length missing", A1Config("2", "512K", "0", ""), "", Values{2, 524288, 0, 65536, 1000}},
        {"length 64K", A1Config("2", "512K", "0", "64K"), "", Values{2, 524288, 0, 65536, 1000}},
        {"length 64", A1Config("2", "512K", "0", "64"), "", Values{2, 524288, 0, 64, 1000}},
        {"length hexadecimal", A1Config("2", "512K", "0", "0x1000"), kLengthMessage, {}},
        {"length negative", A1Config("2", "512K", "0", "-64"), kLengthMessage, {}},
        {"length beyond a packet", A1Config("2", "512K", "0", "128K"), "", Values{2, 524288, 0, 131072, 1000}},
        // Chip type and time over: decimal texts; "." ends the number.
        {"chip type 12.5", A1Config("12.5", "512K", "0", "4096"), "", Values{12, 524288, 0, 4096, 1000}},
        {"chip type hexadecimal", A1Config("0x3", "512K", "0", "4096"), kChipTypeMessage, {}},
        {"chip type negative", A1Config("-3", "512K", "0", "4096"), kChipTypeMessage, {}},
        {"chip type missing", A1Config("", "512K", "0", "4096"), "", Values{0, 524288, 0, 4096, 1000}},
        {"time over in seconds", A1Config("2", "512K", "0", "4096", "1s"), kTimeOverMessage, {}},
        {"time over negative", A1Config("2", "512K", "0", "4096", "-5"), kTimeOverMessage, {}},
        {"time over missing", A1Config("2", "512K", "0", "4096", ""), "", Values{2, 524288, 0, 4096, 0}},
        // The first refused key is the one reported.
        {"first problem wins", A1Config("x", "bad", "bad", "100", "1s"), kChipTypeMessage, {}},
        {"blanks and case", "[chip info]\n Chip Type = 7 \nchip size= 1m\n[TRANSMISSION INFO]\nchip name = 0X2000\n",
         "", Values{7, 1048576, 0x2000, 65536, 0}},
    };
}

// Members are built in the order they are declared, so the clock must stay ahead of the backend,
// the interface and the writer, which are constructed from it, and the backend ahead of the
// writer.
class A1ConfigTest : public ::testing::Test {
protected:
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    test::RecordingUi ui{&clock};
    CPcWriter writer{backend, clock};
    test::A1ScratchDirectory scratch;

    // Without this the refusals would have nowhere to appear, and the message checks would find an
    // empty list.
    void SetUp() override { writer.SetNotifyWnd(&ui); }
};

// One writer reads the rows in turn, so a row with a missing key also shows that nothing is left
// from an earlier row: "size missing" expects 0 although rows before it stored 524288.
TEST_F(A1ConfigTest, ReadsAndChecksEveryKey)
{
    for (const ConfigCase& c : ConfigCases()) {
        SCOPED_TRACE(c.name);
        ui.messages.clear();
        // Each write replaces TEMP.INI, so a row never sees the text of the one before.
        writer.SetConfigPath(scratch.Write("TEMP.INI", c.config));
        const bool accepted = writer.ReadConfigFile() == kConfigValid;
        if (c.message.empty()) {
            EXPECT_TRUE(accepted);
            EXPECT_TRUE(ui.messages.empty());
        } else {
            EXPECT_FALSE(accepted);
            // Stops the test here if the count is wrong, since the next lines index the first
            // message. One message is expected even where several keys are bad.
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_EQ(ui.messages[0].text, c.message);
            EXPECT_EQ(ui.messages[0].caption, kApplicationCaption);
            EXPECT_EQ(ui.messages[0].icon, MessageIcon::None);
        }
        if (c.values) {
            EXPECT_EQ(writer.Config().m_chipType, c.values->chipType);
            EXPECT_EQ(writer.Config().m_chipSize, c.values->chipSize);
            EXPECT_EQ(writer.Config().m_startAddress, c.values->startAddress);
            EXPECT_EQ(writer.Config().m_packetLength, c.values->packetLength);
            EXPECT_EQ(writer.Config().m_timeOver, c.values->timeOver);
        }
    }
}

// PathOf builds the path without creating a file, and the scratch directory starts empty.
TEST_F(A1ConfigTest, MissingFileIsReported)
{
    writer.SetConfigPath(scratch.PathOf("absent.ini"));
    EXPECT_EQ(writer.ReadConfigFile(), kConfigError);
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{"Can't find Configure.ini under app directory"});
}

// The result of the read is ignored because it depends on whether such a file exists beside the
// test executable. What counts is the path the writer settles on; the name is appended to the
// directory with no separator between them.
TEST_F(A1ConfigTest, WithoutPathFallsBackBesideTheExecutable)
{
    writer.SetConfigPath({});
    writer.ReadConfigFile();
    EXPECT_EQ(writer.ConfigPath(), GetAppDirectory() + "A1.ini");
}

// A hexadecimal chip size is one of the refused rows above. With the interface taken away again,
// the return value is the one sign of the refusal.
TEST_F(A1ConfigTest, WithoutUiStillRefuses)
{
    writer.SetNotifyWnd(nullptr);
    writer.SetConfigPath(scratch.Write("TEMP.INI", A1Config("2", "0x80000", "0", "4096")));
    EXPECT_EQ(writer.ReadConfigFile(), kConfigError);
}

} // namespace
} // namespace tavro
