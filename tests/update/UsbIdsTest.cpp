// The instrument's USB ids from the language file's [Config] section, read by
// the same rules for the window and the command line.

#include "lang/Ini.h"
#include "support/ScratchDir.h"
#include "update/UsbIds.h"
#include "usb/CommonUsb.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavro {
namespace {

// The limit is on the value, not on the number of digits: 0001209 gives 0x1209, while 10000, one
// more than FFFF, gives no id. Blanks around the number and a 0x or 0X before it are accepted. A
// sign, a blank inside or a stray letter refuses the whole text; the digits before it are not
// used.
TEST(ParseUsbId, TakesSixteenBitHexadecimalNumbersOnly)
{
    struct Case {
        std::string text;
        std::optional<uint16_t> id;
    };
    const std::vector<Case> cases = {
        {"0A1B", 0x0A1B},
        {"0x0a1b", 0x0A1B},
        {"0X0A1B", 0x0A1B},
        {"7a70", 0x7A70},
        {"0", 0},
        {"FFFF", 0xFFFF},
        {"0001209", 0x1209},  // leading zeros do not make it larger
        {" \t1209 ", 0x1209},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"11209", std::nullopt},
        {"10000", std::nullopt},
        {"FFFFFFFF", std::nullopt},
        {"xyz", std::nullopt},
        {"12G4", std::nullopt},
        {"0xg", std::nullopt},
        {"+7a70", std::nullopt},
        {"-1", std::nullopt},
        {"12 34", std::nullopt},
        {"1209h", std::nullopt},
    };
    for (const Case& c : cases) {
        // The quotes make an empty or blank text visible in the failure message.
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(ParseUsbId(c.text), c.id);
    }
}

// The two ids are judged apart: a refused or empty one falls back to its built-in value while the
// other is still taken. When both are refused, the problem holds one line for each, IDC_VID first,
// with no line break at the end.
TEST(ReadUsbIds, EmptyKeepsTheBuiltInIdAndNoIdIsRefusedByName)
{
    struct Case {
        std::string config;  // the [Config] lines
        uint16_t vendorId;
        uint16_t productId;
        std::string problem;  // %s stands for the file
    };
    const std::vector<Case> cases = {
        {"IDC_VID=0A1B\nIDC_PID=0x0c0d\n", 0x0A1B, 0x0C0D, ""},
        {"IDC_PID=0abc\n", 0x1209, 0x0ABC, ""},
        {"", 0x1209, 0x7A70, ""},
        {"IDC_VID=\nIDC_PID=  \n", 0x1209, 0x7A70, ""},
        {"IDC_VID=11209\nIDC_PID=0C0D\n", 0x1209, 0x0C0D,
         "IDC_VID=11209 in %s is not a 16-bit hexadecimal USB id"},
        {"IDC_VID=0A1B\nIDC_PID=xyz\n", 0x0A1B, 0x7A70, "IDC_PID=xyz in %s is not a 16-bit hexadecimal USB id"},
        {"IDC_VID=12G4\nIDC_PID=-1\n", 0x1209, 0x7A70,
         "IDC_VID=12G4 in %s is not a 16-bit hexadecimal USB id\n"
         "IDC_PID=-1 in %s is not a 16-bit hexadecimal USB id"},
    };
    const test::ScratchDir scratch{"tavro-usb-ids"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // A new object for each case, so that nothing read for the case before can carry over.
        CIni language;
        language.SetFilePath(scratch.WriteFile("ids.ini", "[Config]\n" + c.config));
        const UsbIdsReading reading = ReadUsbIds(language);
        EXPECT_EQ(reading.ids.vendorId, c.vendorId);
        EXPECT_EQ(reading.ids.productId, c.productId);
        std::string problem = c.problem;
        // The last case holds two %s, one for each refused id, so the loop runs until none is
        // left. It relies on the path having no %s of its own.
        for (size_t at; (at = problem.find("%s")) != std::string::npos;)
            problem.replace(at, 2, language.FilePath().string());
        EXPECT_EQ(reading.problem, problem);
    }
}

// A file that cannot be found counts as one without ids, so no problem is reported.
TEST(ReadUsbIds, AMissingLanguageFileKeepsTheBuiltInIds)
{
    CIni language;
    language.SetFilePath("/nonexistent/tavro/Eng.ini");
    const UsbIdsReading reading = ReadUsbIds(language);
    EXPECT_EQ(reading.ids.vendorId, kDefaultVendorId);
    EXPECT_EQ(reading.ids.productId, kDefaultProductId);
    EXPECT_EQ(reading.problem, "");
}

TEST(ReadUsbIds, TheShippedLanguageFileNamesTheBuiltInIds)
{
    CIni language;
    language.SetFilePath(TAVRO_LANGUAGE_FILE);
    const UsbIdsReading reading = ReadUsbIds(language);
    // Written out as numbers: the cases with empty settings above expect the same two, so the file
    // and the constants cannot drift apart unnoticed.
    EXPECT_EQ(reading.ids.vendorId, 0x1209u);
    EXPECT_EQ(reading.ids.productId, 0x7A70u);
    EXPECT_EQ(reading.problem, "");
}

} // namespace
} // namespace tavro
