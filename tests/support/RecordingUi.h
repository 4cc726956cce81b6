/*
 * Keeps what an update run tells its user in public vectors, in call order, so that a test can run
 * the update first and check afterwards. Questions are stored too, and their replies come from a
 * queue that the test fills before the run. Progress entries are stamped from the clock passed to
 * the constructor.
 */
#pragma once
// A run user interface that records everything and answers questions from a script.

#include "common/Clock.h"
#include "common/RunUi.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tavro::test {

using ShownMessage = RunMessage;

struct PostedProgress {
    uint32_t message;
    uint32_t wParam;
    int64_t lParam;
    uint64_t timeMs;
};

class RecordingUi final : public RunUi {
public:
    explicit RecordingUi(Clock* clock = nullptr) : m_clock(clock) {}

    void ShowMessage(const RunMessage& message) override { messages.push_back(message); }
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        questions.push_back({text, caption, icon, MessageRole::Notice});
        // A question beyond the script is answered no; the check also keeps front() from being
        // called on an empty deque, which is undefined.
        if (answers.empty())
            return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override
    {
        // Without a clock the stamp is 0, so times mean something only when a clock was passed.
        progress.push_back({message, wParam, lParam, m_clock ? m_clock->NowMs() : 0});
    }

    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : messages)
            out.push_back(m.text);
        return out;
    }
    // Positions posted with WM_UPDATE_PROGRESS and a non-zero wParam.
    std::vector<int64_t> Positions() const
    {
        std::vector<int64_t> out;
        for (const auto& p : progress)
            if (p.message == WM_UPDATE_PROGRESS && p.wParam != 0)
                out.push_back(p.lParam);
        return out;
    }

    std::vector<ShownMessage> messages;
    std::vector<ShownMessage> questions;
    std::deque<bool> answers;
    std::vector<PostedProgress> progress;

private:
    // Borrowed, may be null, and must outlive this object.
    Clock* m_clock;
};

} // namespace tavro::test
