// The command line's own texts where the window's would mislead on a terminal.

#include "cli/TerminalTexts.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

// Looks for fragments of the hint rather than its whole text, so the wording around the key names
// may change freely. The second test compares whole sentences, since there the absence of an
// estimate matters.
TEST(TerminalTexts, UpdateModeHintNamesTheKeysInASoundSentence)
{
    struct Case {
        std::array<std::string, kMaxParts> keys;
        const char* hold;  // empty: the package names no keys
    };
    // Empty slots are skipped, and "and" stands before the last name only. The entry bB0 is listed
    // as two names, so three entries give four. In the last row the escape byte must come out as
    // the printable text \x1B, so that a terminal does not act on it.
    const std::vector<Case> cases = {
        {{"", "", ""}, ""},
        {{"", "KIT", ""}, "hold KIT down while you switch it on."},
        {{"PATTERN", "", "TEMPO"}, "hold PATTERN and TEMPO down while you switch it on."},
        {{"PATTERN", "KIT", "TEMPO"}, "hold PATTERN, KIT and TEMPO down while you switch it on."},
        {{"A0", "bB0", "C1"}, "hold A0, bB0, B0 and C1 down while you switch it on."},
        {{"K\x1b[2J", "", ""}, "hold K\\x1B[2J down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys[0] + "|" + c.keys[1] + "|" + c.keys[2]);
        const std::string hint = UpdateModeHint(c.keys);
        EXPECT_EQ(hint.find("Update button"), std::string::npos) << hint;
        // A double space would betray an empty slot that was joined in as a name.
        EXPECT_EQ(hint.find("  "), std::string::npos) << hint;
        // An empty fragment is found in any text, so the row without keys needs checks of its own.
        if (*c.hold) {
            EXPECT_NE(hint.find(c.hold), std::string::npos) << hint;
        } else {
            EXPECT_EQ(hint.find("down while"), std::string::npos) << hint;
            EXPECT_NE(hint.find("the package names no keys"), std::string::npos) << hint;
        }
    }
}

TEST(TerminalTexts, ARehearsalEndsWithItsOutcomeAndOnlyASuccessEstimates)
{
    // 12345 ms is told as 12.3 s, to one decimal.
    EXPECT_EQ(RehearsalEnding(true, 12345),
              "Rehearsal succeeded; nothing was written to any instrument. The update's protocol takes about 12.3 s "
              "on a full-speed USB link.");
    EXPECT_EQ(RehearsalEnding(false, 0), "Rehearsal failed; nothing was written to any instrument.");
}

} // namespace
} // namespace tavro
