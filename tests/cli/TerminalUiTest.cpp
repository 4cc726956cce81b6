// The run's terminal front end: where a question is asked and what -q keeps.

#include "cli/TerminalUi.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavro {
namespace {

struct Streams {
    std::ostringstream out, prompt;
    std::istringstream in;
};

// With the output redirected to a log and a terminal to answer on, the
// question must reach the terminal: written to the log it is never seen and
// the command seems to hang.
TEST(TerminalUi, AsksOnThePromptStreamNeverOnTheOutput)
{
    struct Case {
        const char* name;
        bool canAsk, assumeYes;
        const char* typed;
        bool answer;
        bool prompted;       // the question appeared on the prompt stream
        const char* logged;  // what the output says of it
    };
    const std::vector<Case> cases = {
        {"typed yes", true, false, "y\n", true, true, ""},
        {"typed no", true, false, "n\n", false, true, ""},
        {"nothing typed", true, false, "", false, true, ""},
        {"no terminal", false, false, "y\n", false, false, "answered No (no terminal to ask"},
        {"--yes", true, true, "n\n", true, false, "answered Yes (--yes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Streams s;
        s.in.str(c.typed);
        TerminalUiOptions options;
        options.canAsk = c.canAsk;
        options.assumeYes = c.assumeYes;
        TerminalUi ui(s.out, s.in, s.prompt, options);
        EXPECT_EQ(ui.AskYesNo("Continue?", "Question", MessageIcon::Question), c.answer);
        EXPECT_EQ(s.prompt.str().find("Question: Continue? [y/N]") != std::string::npos, c.prompted) << s.prompt.str();
        if (c.prompted) {
            EXPECT_EQ(s.out.str(), "");
        } else {
            EXPECT_NE(s.out.str().find(c.logged), std::string::npos) << s.out.str();
        }
    }
}

TEST(TerminalUi, QuietKeepsErrorsAndTheOutcomeOnly)
{
    Streams s;
    TerminalUiOptions options;
    options.quiet = true;
    TerminalUi ui(s.out, s.in, s.prompt, options);
    ui.Event("", "Package TAVRO-9 2.1.0, 1 part(s)");
    ui.ShowMessage({"Erasing", "Information", MessageIcon::Information, MessageRole::Notice});
    ui.PostProgress(WM_UPDATE_PROGRESS, 0, 100);
    ui.PostProgress(WM_UPDATE_PROGRESS, 1, 50);
    // The programmers show some errors in the framework's plain box: the role
    // says what a message is, whatever its caption.
    ui.ShowMessage({"Write file data failed", "", MessageIcon::None, MessageRole::Problem});
    ui.ShowMessage({"read usb failed", "Error", MessageIcon::Information, MessageRole::CleanUp});
    ui.ShowMessage({"The update failed.", "Error", MessageIcon::Information, MessageRole::Outcome});
    ui.Event("", "Update failed.", true);
    EXPECT_EQ(s.out.str(), "tavro-update: Write file data failed\nError: read usb failed\nUpdate failed.\n");
}

} // namespace
} // namespace tavro
