#include "programmers/Programmer.h"

#include "common/Paths.h"

#include <iterator>

namespace tavro {

void Programmer::ShowMessage(const std::string& text, MessageKind kind)
{
    struct Style {
        const char* caption;
        MessageIcon icon;
    };
    static constexpr Style kStyles[] = {
        {"Error", MessageIcon::Error},
        {"Error", MessageIcon::Information},
        {"Warning", MessageIcon::Information},
        {"Information", MessageIcon::Information},
        {"Question", MessageIcon::Question},
    };
    const auto index = static_cast<int>(kind);
    if (index < 0 || index >= static_cast<int>(std::size(kStyles)) || !m_hNotifyWnd)
        return;
    const Style& style = kStyles[index];
    m_hNotifyWnd->ShowMessage(text + "  ", style.caption, style.icon);
}

const std::string& Programmer::ConfigPathOr(const char* fileName)
{
    if (m_strConfigPath.empty())
        m_strConfigPath = GetAppDirectory() + fileName;
    return m_strConfigPath;
}

void Programmer::ShowPlainMessage(const std::string& text)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->ShowMessage(text, kApplicationCaption, MessageIcon::None);
}

void Programmer::PostProgress(uint32_t message, uint32_t wParam, int64_t lParam)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->PostProgress(message, wParam, lParam);
}

} // namespace tavro
