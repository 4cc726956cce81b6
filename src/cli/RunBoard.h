#pragma once
// The screen of several runs at once. One writer, under one lock, holds a
// progress line per instrument: on a terminal the lines stay at the bottom and
// each is redrawn in place, with the runs' messages printed above them; when
// the output is not a terminal every line is printed as it comes; with --json
// every event is a JSON line carrying the instrument's serial number. Each run
// has a BoardRunUi of its own; the runs share the writer and nothing else.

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

struct RunBoardOptions {
    bool json = false;
    bool terminal = false;  // redraw the progress lines in place
    bool quiet = false;     // -q: no progress, only error messages and the outcome
    std::vector<std::string> ports;  // each run's instrument's port, by slot, for the JSON events
};

class RunBoard {
public:
    // One progress line for each label, in this order.
    RunBoard(std::ostream& out, std::vector<std::string> labels, RunBoardOptions options);

    const RunBoardOptions& Options() const { return m_options; }
    std::string Label(size_t slot) const;
    // Empty when the options name none.
    std::string Port(size_t slot) const;
    // What the JSON events call the slot's instrument: its label, unless set.
    std::string Serial(size_t slot) const;
    // A line more at the bottom, for runs that come later on `port`; its slot.
    size_t AddLine(const std::string& label, const std::string& port);
    // The serial number of the instrument now on the slot's port.
    void SetSerial(size_t slot, const std::string& serial);

    // The progress line of one run: redrawn in place on a terminal, else printed.
    void SetLine(size_t slot, const std::string& line);
    // Text of its own lines, above the progress lines on a terminal.
    void Print(const std::string& text);
    // One JSON object, without its braces.
    void Json(const std::string& fields);
    // The progress lines stay as they are; what follows starts below them.
    void Finish();

private:
    void DrawLinesLocked();

    std::ostream& m_out;
    std::vector<std::string> m_labels;
    std::vector<std::string> m_serials;
    RunBoardOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    bool m_drawn = false;     // the progress lines are on screen, the cursor below them
    bool m_finished = false;
};

// One run's user interface on the board. The continue question is never asked
// here: with several runs at once a question could not tell whose it is, nor
// wait for one answer while the others go on; --yes answers Yes, else No.
class BoardRunUi final : public RunUi {
public:
    BoardRunUi(RunBoard& board, size_t slot, std::vector<uint64_t> partBytes, Clock& clock, bool assumeYes);

    void ShowMessage(const RunMessage& message) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override;
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes) override;

    // The schedule the run is expected to keep, for its time left.
    void SetSchedule(RunSchedule schedule);
    // A state in place of the progress line on a terminal: "starting", "succeeded".
    void SetState(const std::string& state);

private:
    std::string Head() const { return m_board.Label(m_slot) + "  "; }
    std::string JsonHead(const char* type) const;

    RunBoard& m_board;
    size_t m_slot;
    Clock& m_clock;
    bool m_assumeYes;
    mutable std::mutex m_mutex;
    RunProgress m_progress;
    ProgressThrottle m_throttle;
    std::string m_lastLine;
};

} // namespace tavro
