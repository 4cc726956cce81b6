#include "app/RunProgressView.h"

#include "app/RunGuidance.h"
#include "common/RunUi.h"
#include "update/Guidance.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>

namespace tavro {

namespace {

// The English texts of the keys that language files older than the program lack.
constexpr const char* kUpdatingPart = "Updating part %1 of %2 (%3)...";
constexpr const char* kUpdatingPercent = "This part: %1%, overall: %2%";


} // namespace

RunProgressView::RunProgressView(QProgressBar& bar, QLabel& guidance, Text text, int progressMax)
    : m_bar(bar), m_guidance(guidance), m_text(std::move(text)), m_max(progressMax)
{
}

void RunProgressView::Begin(std::vector<uint64_t> partBytes)
{
    m_idleName = m_bar.accessibleName();
    m_partBytes = std::move(partBytes);
    m_parts = 0;
}

void RunProgressView::End()
{
    m_parts = 0;
    m_pos = 0;
    m_bar.setValue(0);
    if (!m_idleName.isEmpty())
        m_bar.setAccessibleName(m_idleName);
}

void RunProgressView::PartStarting(size_t index, size_t count, const QString& family)
{
    m_part = index;
    m_parts = count;
    m_family = family;
    m_pos = 0;
    m_bar.setValue(0);
    ShowRunGuidance();
}

void RunProgressView::Progress(uint32_t wParam, int64_t lParam)
{
    if (wParam == 0) {
        m_max = static_cast<int>(static_cast<uint64_t>(lParam) & 0xFFFF);
        // A range of 0 to 0 would turn the bar into a busy indicator; an
        // empty bar is what it means.
        m_bar.setRange(0, std::max(m_max, 1));
        m_bar.setValue(0);
        m_pos = 0;
    } else {
        m_pos = static_cast<int>(std::clamp<int64_t>(lParam, 0, m_max));
        m_bar.setValue(m_pos);
    }
    if (ShowsRun())
        ShowRunGuidance();
}

void RunProgressView::Dispatch(uint32_t message, uint32_t wParam, int64_t lParam)
{
    if (message == WM_UPDATE_PROGRESS) {
        Progress(wParam, lParam);
    } else if (message == WM_UPDATE_PROGRESS_RANGE) {
        Progress(0, wParam & 0xFFFF);
        Progress(1, lParam);
    }
}

void RunProgressView::ShowRunGuidance()
{
    QString chip = m_family;
    if (const FamilyText* family = FamilyTextOf(m_family.toStdString()))
        chip = m_text(family->key, family->english);
    const QString part =
        m_text("IDS_UPDATING_PART", kUpdatingPart).arg(QString::number(m_part + 1), QString::number(m_parts), chip);
    // The bar shows the part, as the programmers drive it; the text says both.
    const int partPercent = m_max > 0 ? static_cast<int>(int64_t{m_pos} * 100 / m_max) : 0;
    const int overall = OverallPercent(m_partBytes, m_part, m_parts, m_pos, m_max);
    const QString percents = m_text("IDS_UPDATING_PERCENT", kUpdatingPercent)
                                 .arg(QString::number(partPercent), QString::number(overall));
    m_guidance.setText(part + QLatin1Char('\n') + percents);
    if (m_changed)
        m_changed();
    // A screen reader names the bar by the part it shows.
    m_bar.setAccessibleName(part);
}

} // namespace tavro
