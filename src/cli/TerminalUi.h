#pragma once
// The run's user interface on a terminal: messages with their captions, the
// continue question, and a progress bar redrawn in place (plain lines when the
// output is not a terminal, JSON lines with --json). A question is asked on a
// stream of its own (the terminal, else the error stream), never on the
// output, which may be a log: a prompt there would never be seen.

#include "cli/FlashOutcome.h"
#include "cli/RunProgress.h"
#include "common/Clock.h"
#include "common/RunUi.h"

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

namespace tavro {

// Whether the descriptor is a terminal a user types at or reads. On Windows
// only a console counts: the C library's isatty says yes for NUL and every
// other character device too, and a question read from NUL would end at once.
bool IsTerminal(int fd);

struct TerminalUiOptions {
    bool json = false;
    bool assumeYes = false;     // --yes: answer the continue question with Yes
    bool terminal = false;      // the output is a terminal: redraw the bar in place
    bool canAsk = false;        // the input is a terminal: ask the user
    bool quiet = false;         // -q: no progress, only error messages and the outcome
    std::string label;          // the instrument's serial number, at the head of each progress line
    std::string port;           // the instrument's port, for the JSON events
    std::vector<uint64_t> partBytes;  // every part's data size, for the overall share
    Clock* clock = nullptr;     // for the time left; none without it
};

// How a message is shown, here and on the screen of several runs: the icon's
// name in JSON, the caption (the program's name when the message has none),
// and the text made printable with its line breaks kept, indented.
const char* MessageIconName(MessageIcon icon);
std::string MessageCaption(const std::string& caption);
std::string MessageLines(const std::string& text);
// The message event's fields after its head: caption, icon, role and text.
std::string MessageJson(const RunMessage& message);
// Whether -q shows it: the problems and what their clean-up met.
bool ShownWhenQuiet(const RunMessage& message);

class TerminalUi final : public RunUi {
public:
    // `prompt` shows the question when the user is asked, `in` reads the answer.
    TerminalUi(std::ostream& out, std::istream& in, std::ostream& prompt, TerminalUiOptions options);

    void ShowMessage(const RunMessage& message) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override;
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes) override;
    // The schedule the run is expected to keep, for its time left.
    void SetSchedule(RunSchedule schedule);
    // The serial number of the instrument the run found, for the progress
    // lines, and its port.
    void SetLabel(const std::string& label, const std::string& port);

    // Ends a bar left on screen, so the next output starts on its own line.
    void Finish();
    // One JSON line or one plain line of the command's own (none when `text`
    // is empty); with -q only an outcome is printed.
    void Event(const std::string& jsonFields, const std::string& text, bool outcome = false);

private:
    void Draw();
    void ClearBar();
    uint64_t NowMs() const { return m_options.clock ? m_options.clock->NowMs() : 0; }

    std::ostream& m_out;
    std::istream& m_in;
    std::ostream& m_prompt;
    TerminalUiOptions m_options;
    mutable std::mutex m_mutex;
    RunProgress m_progress;
    std::string m_lastLine;  // what the terminal shows, so an unchanged line is not drawn again
    ProgressThrottle m_throttle;
    bool m_barShown = false;
};

} // namespace tavro
