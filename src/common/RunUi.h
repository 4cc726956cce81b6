#pragma once
// The user-interface port of an update run. The programmers and the run talk to
// the user only through it: the window marshals the calls to its UI thread and
// blocks the worker until a message is dismissed, the command line prints them,
// tests record them.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavro {

// Progress messages posted by the programmers (values of the original window messages).
inline constexpr uint32_t WM_UPDATE_PROGRESS = 0x0BD8;       // wParam 0: range = lParam; else position = lParam
inline constexpr uint32_t WM_UPDATE_PROGRESS_RANGE = 0x0BEC; // range = wParam, position = lParam

enum class MessageIcon { None, Information, Warning, Error, Question };

// Caption of the framework's own message box: the front end shows its application title.
inline constexpr const char* kApplicationCaption = "";

// What a message is to the run that shows it. Front ends decide by the role,
// never by the text or the caption, which are the programmers' own.
enum class MessageRole {
    Problem,  // why a part (or the run, before sending) fails: the first one is the cause
    Notice,   // a warning or a notice; the part goes on
    CleanUp,  // after a failure: what became of the status the run sends last
    Outcome,  // the run's closing message
};

struct RunMessage {
    std::string text;
    std::string caption;  // empty: the framework's own box, titled with the application's name
    MessageIcon icon = MessageIcon::None;
    MessageRole role = MessageRole::Notice;
};

// "problem", "notice", "cleanup" or "outcome".
const char* MessageRoleName(MessageRole role);

class RunUi {
public:
    virtual ~RunUi() = default;
    // Shows a message and returns when the user has dismissed it.
    virtual void ShowMessage(const RunMessage& message) = 0;
    // Asks a yes/no question; true for Yes.
    virtual bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) = 0;
    // Posts a progress message; never blocks on the user.
    virtual void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) = 0;
    // Part `index` (from 0) of `count` is about to be programmed by the
    // programmer `family` ("A1", "A2" or "C1"); its data holds `dataBytes`.
    // The progress messages that follow are this part's. Never blocks.
    virtual void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes)
    {
        (void)index, (void)count, (void)family, (void)dataBytes;
    }
};

// Passes everything on to another user interface; a filter or a recorder
// overrides what it looks at and passes the rest on.
class ForwardingRunUi : public RunUi {
public:
    explicit ForwardingRunUi(RunUi& inner) : m_inner(inner) {}
    void ShowMessage(const RunMessage& message) override { m_inner.ShowMessage(message); }
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override
    {
        return m_inner.AskYesNo(text, caption, icon);
    }
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override
    {
        m_inner.PostProgress(message, wParam, lParam);
    }
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes) override
    {
        m_inner.PartStarting(index, count, family, dataBytes);
    }

private:
    RunUi& m_inner;
};

inline const char* MessageRoleName(MessageRole role)
{
    switch (role) {
    case MessageRole::Problem: return "problem";
    case MessageRole::CleanUp: return "cleanup";
    case MessageRole::Outcome: return "outcome";
    case MessageRole::Notice: break;
    }
    return "notice";
}

} // namespace tavro
