/*
 * Turns the events of several runs into redrawn terminal lines, plain lines or JSON objects on one
 * stream. A progress message enters BoardRunUi, which updates its own progress state, decides
 * whether the change is worth showing, and hands finished text to RunBoard. RunBoard's lock guards
 * the stream and the per-slot lists, while each BoardRunUi has another lock for its progress. A
 * run may take the board's lock while holding its own, so code under the board's lock must not
 * call back into a run.
 */
#include "cli/RunBoard.h"

#include "cli/Output.h"
#include "cli/TerminalUi.h"

#include <ostream>

namespace tavro {

// m_serials copies the member m_labels, not the parameter, which has been moved from by then; this
// relies on m_labels being declared before m_serials and m_lines.
RunBoard::RunBoard(std::ostream& out, std::vector<std::string> labels, RunBoardOptions options)
    : m_out(out), m_labels(std::move(labels)), m_serials(m_labels), m_options(options), m_lines(m_labels.size())
{
    for (size_t i = 0; i < m_labels.size(); ++i)
        m_lines[i] = m_labels[i];
}

std::string RunBoard::Label(size_t slot) const
{
    std::lock_guard lock(m_mutex);
    // Returned as a copy, because AddLine may reallocate the list as soon as the lock is released.
    // The slot is not checked: it must come from the constructor's order or from AddLine.
    return m_labels[slot];
}

std::string RunBoard::Port(size_t slot) const
{
    std::lock_guard lock(m_mutex);
    // The options may name fewer ports than there are slots, so a missing one reads as empty.
    return slot < m_options.ports.size() ? m_options.ports[slot] : "";
}

std::string RunBoard::Serial(size_t slot) const
{
    std::lock_guard lock(m_mutex);
    return m_serials[slot];
}

void RunBoard::SetSerial(size_t slot, const std::string& serial)
{
    std::lock_guard lock(m_mutex);
    m_serials[slot] = serial;
}

size_t RunBoard::AddLine(const std::string& label, const std::string& port)
{
    std::lock_guard lock(m_mutex);
    // Brings the ports level with the labels first, so the new port gets the new line's index:
    // with two labels and no ports, the list becomes two empty strings and then `port`, at slot 2.
    m_options.ports.resize(m_labels.size());
    m_options.ports.push_back(port);
    m_labels.push_back(label);
    m_serials.push_back(label);
    m_lines.push_back(label);
    // The cursor already rests below the last line, so the new one is written right there. Before
    // the first draw nothing is needed, since that draw includes it.
    if (m_options.terminal && m_drawn && !m_finished)
        m_out << "\r" << label << "\033[K\n" << std::flush;
    return m_lines.size() - 1;
}

// The caller must hold m_mutex; locking it again here would deadlock. Each line erases what is
// left of a longer one, and the cursor ends below the last line, where SetLine and Print expect
// it.
void RunBoard::DrawLinesLocked()
{
    for (const std::string& line : m_lines)
        m_out << "\r" << line << "\033[K\n";
    m_drawn = true;
}

void RunBoard::SetLine(size_t slot, const std::string& line)
{
    std::lock_guard lock(m_mutex);
    if (m_finished || slot >= m_lines.size())
        return;
    if (!m_options.terminal) {
        m_out << line << std::endl;
        return;
    }
    // Kept even though it is drawn now, because Print wipes the lines and redraws them from this
    // list.
    m_lines[slot] = line;
    // Moving the cursor up works only once all lines are on screen, so the first update draws the
    // whole list.
    if (!m_drawn) {
        DrawLinesLocked();
    } else {
        // Up to the run's line, redraw it, and back below the last one.
        const size_t up = m_lines.size() - slot;
        // With three lines, slot 0 is 3 rows up from the cursor and slot 2 is 1 row up; moving
        // down by the same count restores the resting place.
        m_out << "\033[" << up << "A\r" << line << "\033[K\033[" << up << "B\r";
    }
    m_out << std::flush;
}

void RunBoard::Print(const std::string& text)
{
    std::lock_guard lock(m_mutex);
    if (!m_options.terminal || m_finished || !m_drawn) {
        m_out << text << std::endl;
        return;
    }
    // Above the progress lines: clear them, print, draw them again below.
    m_out << "\033[" << m_lines.size() << "A\r\033[J" << text << "\n";
    DrawLinesLocked();
    m_out << std::flush;
}

void RunBoard::Json(const std::string& fields)
{
    std::lock_guard lock(m_mutex);
    m_out << "{" << fields << "}" << std::endl;
}

void RunBoard::Finish()
{
    std::lock_guard lock(m_mutex);
    // From here on SetLine does nothing and Print simply appends, so the finished lines are not
    // moved or overwritten.
    m_finished = true;
    m_out << std::flush;
}

BoardRunUi::BoardRunUi(RunBoard& board, size_t slot, std::vector<uint64_t> partBytes, Clock& clock, bool assumeYes)
    : m_board(board),
      m_slot(slot),
      m_clock(clock),
      m_assumeYes(assumeYes),
      m_progress(std::move(partBytes))
{
}

void BoardRunUi::SetSchedule(RunSchedule schedule)
{
    std::lock_guard lock(m_mutex);
    m_progress.SetSchedule(std::move(schedule));
}

std::string BoardRunUi::JsonHead(const char* type) const
{
    // Starts without a comma and ends without one, so whatever a caller appends must begin with a
    // comma. `type` goes in unescaped and has to be a plain word.
    return std::string("\"type\":\"") + type + "\",\"serial\":" + JsonString(m_board.Serial(m_slot)) +
           ",\"port\":" + JsonString(m_board.Port(m_slot));
}

void BoardRunUi::ShowMessage(const RunMessage& message)
{
    // JSON is handled before the quiet check, so -q does not drop message events.
    if (m_board.Options().json) {
        m_board.Json(JsonHead("message") + MessageJson(message));
        return;
    }
    if (m_board.Options().quiet && !ShownWhenQuiet(message))
        return;
    m_board.Print(Head() + MessageCaption(message.caption) + ": " + MessageLines(message.text));
}

bool BoardRunUi::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon)
{
    // The answer is settled before anything is printed; the question is still reported, together
    // with the answer given.
    const bool answer = m_assumeYes;
    if (m_board.Options().json) {
        m_board.Json(JsonHead("question") + ",\"caption\":" + JsonString(MessageCaption(caption)) + ",\"icon\":\"" +
                     MessageIconName(icon) + "\",\"text\":" + JsonString(text) +
                     ",\"answer\":" + (answer ? "true" : "false"));
    } else {
        m_board.Print(Head() + MessageCaption(caption) + ": " + MessageLines(text) + "\n  answered " +
                      (answer ? "Yes (--yes)" : "No (several instruments at once; --yes answers Yes)"));
    }
    return answer;
}

void BoardRunUi::PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_progress.PartStarting(index, count, family, dataBytes, m_clock.NowMs());
        // Without the reset, a part starting at the percentage where the last one ended would have
        // its first progress held back.
        m_throttle.Reset();
    }
    if (m_board.Options().json)
        m_board.Json(JsonHead("part") + ",\"part\":" + std::to_string(index + 1) + ",\"parts\":" +
                     std::to_string(count) + ",\"family\":" + JsonString(family) +
                     ",\"bytesTotal\":" + std::to_string(dataBytes));
}

void BoardRunUi::PostProgress(uint32_t message, uint32_t wParam, int64_t lParam)
{
    std::string json, line;
    {
        std::lock_guard lock(m_mutex);
        // Messages the scale does not take end here, before the throttle can record anything.
        if (!m_progress.Post(message, wParam, lParam))
            return;
        const ProgressSnapshot snapshot = m_progress.Snapshot(m_clock.NowMs());
        const ProgressThrottle::Due due = m_throttle.Next(snapshot);
        if (m_board.Options().json) {
            if (due.percent)
                json = RunProgress::JsonFields(m_board.Serial(m_slot), m_board.Port(m_slot), snapshot);
        } else if (!m_board.Options().quiet) {
            const std::string text = RunProgress::Line(m_board.Label(m_slot), snapshot);
            // A terminal line is redrawn whenever its text differs, so a change in the time left
            // shows too; plain output waits for a new tenth of the part.
            if (m_board.Options().terminal ? text != m_lastLine : due.tenth)
                line = m_lastLine = text;
        }
    }
    // Written after the run's lock is released, so a slow stream does not hold up SetSchedule or
    // PartStarting on that lock.
    if (!json.empty())
        m_board.Json("\"type\":\"progress\"," + json);
    if (!line.empty())
        m_board.SetLine(m_slot, line);
}

void BoardRunUi::SetState(const std::string& state)
{
    // Plain output leaves the states to the closing table.
    if (m_board.Options().terminal && !m_board.Options().json && !m_board.Options().quiet)
        m_board.SetLine(m_slot, Head() + state);
}

} // namespace tavro
