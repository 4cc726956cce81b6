#include "cli/TerminalUi.h"

#include "cli/Output.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace tavro {

namespace {

constexpr int kBarWidth = 40;

const char* IconName(MessageIcon icon)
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

std::string CaptionOf(const std::string& caption) { return caption.empty() ? "tavro-update" : caption; }

// A message's line breaks stay line breaks; everything else is made printable.
std::string Lines(const std::string& text)
{
    std::string out;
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

} // namespace

TerminalUi::TerminalUi(std::ostream& out, std::istream& in, std::ostream& prompt, TerminalUiOptions options)
    : m_out(out), m_in(in), m_prompt(prompt), m_options(options)
{
}

void TerminalUi::ClearBar()
{
    if (m_barShown) {
        m_out << "\r\033[K";
        m_barShown = false;
    }
}

void TerminalUi::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon)
{
    std::lock_guard lock(m_mutex);
    if (m_options.json) {
        m_out << "{\"type\":\"message\",\"caption\":" << JsonString(CaptionOf(caption)) << ",\"icon\":\""
              << IconName(icon) << "\",\"text\":" << JsonString(text) << "}" << std::endl;
        return;
    }
    if (m_options.quiet && icon != MessageIcon::Error && caption != "Error")
        return;
    ClearBar();
    m_out << CaptionOf(caption) << ": " << Lines(text) << std::endl;
    if (m_options.terminal && m_lastPercent >= 0)
        Draw();
}

bool TerminalUi::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon)
{
    std::lock_guard lock(m_mutex);
    bool answer = m_options.assumeYes;
    if (!m_options.json && m_options.canAsk && !m_options.assumeYes) {
        ClearBar();
        m_out << std::flush;
        m_prompt << CaptionOf(caption) << ": " << Lines(text) << " [y/N] " << std::flush;
        std::string line;
        answer = std::getline(m_in, line) && !line.empty() && (line[0] == 'y' || line[0] == 'Y');
    } else if (m_options.json) {
        m_out << "{\"type\":\"question\",\"caption\":" << JsonString(CaptionOf(caption)) << ",\"icon\":\""
              << IconName(icon) << "\",\"text\":" << JsonString(text) << ",\"answer\":"
              << (answer ? "true" : "false") << "}" << std::endl;
    } else {
        ClearBar();
        m_out << CaptionOf(caption) << ": " << Lines(text) << "\n  answered " << (answer ? "Yes" : "No")
              << (answer ? " (--yes)" : " (no terminal to ask; --yes answers Yes)") << std::endl;
    }
    return answer;
}

void TerminalUi::PostProgress(uint32_t message, uint32_t wParam, int64_t lParam)
{
    std::lock_guard lock(m_mutex);
    // The bar's range is 16 bits wide, as it is in the window.
    if (message == WM_UPDATE_PROGRESS && wParam == 0) {
        m_range = static_cast<uint32_t>(lParam) & 0xFFFF;
        m_position = 0;
    } else if (message == WM_UPDATE_PROGRESS) {
        m_position = lParam;
    } else if (message == WM_UPDATE_PROGRESS_RANGE) {
        m_range = wParam & 0xFFFF;
        m_position = lParam;
    } else {
        return;
    }
    if (m_options.json) {
        m_out << "{\"type\":\"progress\",\"range\":" << m_range << ",\"position\":" << m_position << "}" << std::endl;
        return;
    }
    if (m_options.quiet)
        return;
    const int percent =
        m_range == 0 ? 0 : static_cast<int>(std::clamp<int64_t>(m_position * 100 / m_range, 0, 100));
    if (percent == m_lastPercent)
        return;
    // Plain output (a log, a pipe) gets a line per tenth, not per step.
    const bool newTenth = m_lastPercent < 0 || percent / 10 != m_lastPercent / 10 || percent < m_lastPercent;
    m_lastPercent = percent;
    if (m_options.terminal)
        Draw();
    else if (newTenth)
        m_out << "progress " << percent << "%" << std::endl;
}

void TerminalUi::Draw()
{
    const int filled = m_lastPercent * kBarWidth / 100;
    m_out << "\r[" << std::string(static_cast<size_t>(filled), '#')
          << std::string(static_cast<size_t>(kBarWidth - filled), '.') << "] " << m_lastPercent << "%\033[K"
          << std::flush;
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
    if (m_options.quiet && !outcome)
        return;
    ClearBar();
    m_out << text << std::endl;
}

} // namespace tavro
