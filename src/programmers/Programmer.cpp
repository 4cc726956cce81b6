/*
 * Gives the programmers their common base: a transport that is either owned or borrowed but used
 * through m_usb in both cases, and the path to the user interface. Messages and progress are
 * dropped when no RunUi is set.
 */
#include "programmers/Programmer.h"

#include "common/Paths.h"

#include <iterator>

namespace tavro {

Programmer::Programmer(HidBackend& hid, Clock& clock)
    : m_ownUsb(std::make_unique<CommonUsb>(hid, clock)), m_usb(*m_ownUsb), m_clock(clock)
{
}

Programmer::Programmer(CommonUsb& usb) : m_usb(usb), m_clock(usb.GetClock()) {}

Programmer::~Programmer() = default;

void Programmer::ShowMessage(const std::string& text, MessageKind kind)
{
    struct Style {
        const char* caption;
        MessageIcon icon;
        MessageRole role;
    };
    // Rows are indexed by the numeric value of MessageKind, so a new kind needs its row at the
    // same position; Warning, value 2, takes the third.
    static constexpr Style kStyles[] = {
        {"Error", MessageIcon::Error, MessageRole::Problem},
        {"Error", MessageIcon::Information, MessageRole::Problem},
        {"Warning", MessageIcon::Information, MessageRole::Notice},
        {"Information", MessageIcon::Information, MessageRole::Notice},
        {"Question", MessageIcon::Question, MessageRole::Notice},
    };
    const auto index = static_cast<int>(kind);
    if (index < 0 || index >= static_cast<int>(std::size(kStyles)) || !m_hNotifyWnd)
        return;
    const Style& style = kStyles[index];
    m_hNotifyWnd->ShowMessage({text + "  ", style.caption, style.icon, style.role});
}

const std::string& Programmer::ConfigPathOr(const char* fileName)
{
    // The default is stored, not just returned: a later call with another file name still gets the
    // first path until SetConfigPath replaces it.
    if (m_strConfigPath.empty())
        m_strConfigPath = GetAppDirectory() + fileName;
    return m_strConfigPath;
}

void Programmer::ShowPlainMessage(const std::string& text)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->ShowMessage({text, kApplicationCaption, MessageIcon::None, MessageRole::Problem});
}

void Programmer::PostProgress(uint32_t message, uint32_t wParam, int64_t lParam)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->PostProgress(message, wParam, lParam);
}

} // namespace tavro
