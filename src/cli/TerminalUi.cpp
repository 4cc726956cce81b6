/*
 * Writes a run's messages, questions, progress and events as JSON lines, plain lines or a bar
 * redrawn in place. Progress goes into m_progress, comes back as a snapshot, passes m_throttle and
 * is then written in the form the options choose. The public methods of TerminalUi take m_mutex,
 * so calls from several threads do not mix their output. Draw and ClearBar take no lock and rely
 * on the caller holding it; a bar on screen has to be cleared before other text is written.
 */
#include "cli/TerminalUi.h"

#include "cli/Output.h"

#include <algorithm>
#include <istream>
#include <ostream>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tavro {

bool IsTerminal(int fd)
{
#ifdef _WIN32
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, so its success is the answer and the mode
    // itself is not used.
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
#else
    return ::isatty(fd) != 0;
#endif
}

const char* MessageIconName(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return "information";
    case MessageIcon::Warning: return "warning";
    case MessageIcon::Error: return "error";
    case MessageIcon::Question: return "question";
    case MessageIcon::None: break;
    }
    return "none";
}

std::string MessageCaption(const std::string& caption) { return caption.empty() ? "tavro-update" : caption; }

// A message's line breaks stay line breaks; everything else is made printable.
std::string MessageLines(const std::string& text)
{
    std::string out;
    // PrintableText is given one line at a time, so it never sees the line feeds. For "a", a line
    // feed and "b", the second pass starts at 2 and puts "b" after a two-space indent; a text
    // without a line feed returns on the first pass.
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        out += PrintableText(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return out;
        out += "\n  ";
        start = end + 1;
    }
}

std::string MessageJson(const RunMessage& message)
{
    return ",\"caption\":" + JsonString(MessageCaption(message.caption)) + ",\"icon\":\"" +
           MessageIconName(message.icon) + "\",\"role\":\"" + MessageRoleName(message.role) +
           "\",\"text\":" + JsonString(message.text);
}

bool ShownWhenQuiet(const RunMessage& message)
{
    return message.role == MessageRole::Problem || message.role == MessageRole::CleanUp;
}

// m_progress is built from m_options.partBytes, not from the moved-from parameter, so m_options
// must stay declared before m_progress.
TerminalUi::TerminalUi(std::ostream& out, std::istream& in, std::ostream& prompt, TerminalUiOptions options)
    : m_out(out), m_in(in), m_prompt(prompt), m_options(std::move(options)), m_progress(m_options.partBytes)
{
}

void TerminalUi::SetSchedule(RunSchedule schedule)
{
    std::lock_guard lock(m_mutex);
    m_progress.SetSchedule(std::move(schedule));
}

void TerminalUi::SetLabel(const std::string& label, const std::string& port)
{
    std::lock_guard lock(m_mutex);
    m_options.label = label;
    m_options.port = port;
}

void TerminalUi::PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes)
{
    std::lock_guard lock(m_mutex);
    m_progress.PartStarting(index, count, family, dataBytes, NowMs());
    m_throttle.Reset();
    if (m_options.json)
        m_out << "{\"type\":\"part\",\"serial\":" << JsonString(m_options.label)
              << ",\"port\":" << JsonString(m_options.port) << ",\"part\":" << index + 1
              << ",\"parts\":" << count << ",\"family\":" << JsonString(family) << ",\"bytesTotal\":" << dataBytes
              << "}" << std::endl;
}

void TerminalUi::ClearBar()
{
    if (m_barShown) {
        m_out << "\r\033[K";
        m_barShown = false;
    }
}

void TerminalUi::ShowMessage(const RunMessage& message)
{
    std::lock_guard lock(m_mutex);
    // JSON is handled before the quiet test, so -q holds back no message in that form.
    if (m_options.json) {
        m_out << "{\"type\":\"message\"" << MessageJson(message) << "}" << std::endl;
        return;
    }
    if (m_options.quiet && !ShownWhenQuiet(message))
        return;
    ClearBar();
    m_out << MessageCaption(message.caption) << ": " << MessageLines(message.text) << std::endl;
    // Puts the cleared bar back below the message at once, without waiting for the next progress.
    if (m_options.terminal && !m_lastLine.empty())
        Draw();
}

bool TerminalUi::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon)
{
    // The lock is held until the answer is read, so progress from another thread waits and cannot
    // draw over the question.
    std::lock_guard lock(m_mutex);
    bool answer = m_options.assumeYes;
    if (!m_options.json && m_options.canAsk && !m_options.assumeYes) {
        ClearBar();
        m_out << std::flush;
        m_prompt << MessageCaption(caption) << ": " << MessageLines(text) << " [y/N] " << std::flush;
        std::string line;
        // Only a line that starts with y or Y is a Yes; an empty line, the end of the input or a
        // failed read is a No.
        answer = std::getline(m_in, line) && !line.empty() && (line[0] == 'y' || line[0] == 'Y');
    } else if (m_options.json) {
        m_out << "{\"type\":\"question\",\"caption\":" << JsonString(MessageCaption(caption)) << ",\"icon\":\""
              << MessageIconName(icon) << "\",\"text\":" << JsonString(text) << ",\"answer\":"
              << (answer ? "true" : "false") << "}" << std::endl;
    } else {
        ClearBar();
        m_out << MessageCaption(caption) << ": " << MessageLines(text) << "\n  answered " << (answer ? "Yes" : "No")
              << (answer ? " (--yes)" : " (no terminal to ask; --yes answers Yes)") << std::endl;
    }
    return answer;
}

void TerminalUi::PostProgress(uint32_t message, uint32_t wParam, int64_t lParam)
{
    std::lock_guard lock(m_mutex);
    if (!m_progress.Post(message, wParam, lParam))
        return;
    ProgressSnapshot snapshot = m_progress.Snapshot(NowMs());
    if (snapshot.part == 0)
        return;  // no part has started: nothing to tell yet
    // Without a clock NowMs returns 0 every time, so a time left worked out from it would mean
    // nothing.
    if (!m_options.clock)
        snapshot.leftMs.reset();
    // JSON lines follow due.percent and plain lines due.tenth; the bar on a terminal follows
    // neither and is redrawn whenever its text changes.
    const ProgressThrottle::Due due = m_throttle.Next(snapshot);
    if (m_options.json) {
        if (due.percent)
            m_out << "{\"type\":\"progress\"," << RunProgress::JsonFields(m_options.label, m_options.port, snapshot) << "}" << std::endl;
        return;
    }
    if (m_options.quiet)
        return;
    const std::string line = RunProgress::Line(m_options.label, snapshot);
    if (m_options.terminal) {
        if (line != m_lastLine) {
            m_lastLine = line;
            Draw();
        }
    } else if (due.tenth) {
        m_out << line << std::endl;
    }
}

void TerminalUi::Draw()
{
    // The erase comes after the text, so a shorter line leaves no tail of a longer one. The flush
    // is needed because no line feed ends the bar.
    m_out << "\r" << m_lastLine << "\033[K" << std::flush;
    m_barShown = true;
}

void TerminalUi::Finish()
{
    std::lock_guard lock(m_mutex);
    ClearBar();
    m_out << std::flush;
}

void TerminalUi::Event(const std::string& jsonFields, const std::string& text, bool outcome)
{
    std::lock_guard lock(m_mutex);
    if (m_options.json) {
        m_out << "{" << jsonFields << "}" << std::endl;
        return;
    }
    if (text.empty() || (m_options.quiet && !outcome))
        return;
    ClearBar();
    m_out << text << std::endl;
}

} // namespace tavro
