#pragma once
// What the window shows of a running update: the progress bar as the run's
// two progress messages move it (each part fills it from its own start), and
// in the guidance text the part being updated, how far that part has come and
// how far the whole update has, each part weighed by its data size.

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;

namespace tavro {

class RunProgressView {
public:
    // A display text by its key, or the English one when the language file lacks it.
    using Text = std::function<QString(const std::string& key, const char* english)>;

    RunProgressView(QProgressBar& bar, QLabel& guidance, Text text, int progressMax);

    // A run starts with parts of these data sizes; no part has started yet.
    void Begin(std::vector<uint64_t> partBytes);
    // The run is over: the guidance is the window's own again, the bar empty.
    void End();
    void PartStarting(size_t index, size_t count, const QString& family);
    // wParam 0: lParam is the new range (low 16 bits), the bar empties;
    // else lParam is the position. The guidance follows while a part runs.
    void Progress(uint32_t wParam, int64_t lParam);
    // One of the run's two progress messages, as posted.
    void Dispatch(uint32_t message, uint32_t wParam, int64_t lParam);
    // Whether a part has started: the guidance then shows the run.
    bool ShowsRun() const { return m_parts > 0; }
    void ShowRunGuidance();
    // Called whenever the guidance text changed, so its place can fit it.
    void OnGuidanceChanged(std::function<void()> changed) { m_changed = std::move(changed); }

private:
    QProgressBar& m_bar;
    QLabel& m_guidance;
    Text m_text;
    std::function<void()> m_changed;
    std::vector<uint64_t> m_partBytes;
    size_t m_part = 0;
    size_t m_parts = 0;  // 0: no part has started
    QString m_family;
    QString m_idleName;  // the bar's accessible name between runs
    int m_max = 100;
    int m_pos = 0;
};

} // namespace tavro
