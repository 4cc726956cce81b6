#pragma once
// The run's user interface on a terminal: messages with their captions, the
// continue question, and a progress bar redrawn in place (plain lines when the
// output is not a terminal, JSON lines with --json).

#include "common/RunUi.h"

#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>

namespace tavro {

struct TerminalUiOptions {
    bool json = false;
    bool assumeYes = false;     // --yes: answer the continue question with Yes
    bool terminal = false;      // the output is a terminal: redraw the bar in place
    bool canAsk = false;        // the input is a terminal: ask the user
};

class TerminalUi final : public RunUi {
public:
    TerminalUi(std::ostream& out, std::istream& in, TerminalUiOptions options);

    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override;

    // Ends a bar left on screen, so the next output starts on its own line.
    void Finish();
    // One JSON line or one plain line of the command's own.
    void Event(const std::string& jsonFields, const std::string& text);

private:
    void Draw();
    void ClearBar();

    std::ostream& m_out;
    std::istream& m_in;
    TerminalUiOptions m_options;
    std::mutex m_mutex;
    uint32_t m_range = 0;
    int64_t m_position = 0;
    int m_lastPercent = -1;
    bool m_barShown = false;
};

} // namespace tavro
