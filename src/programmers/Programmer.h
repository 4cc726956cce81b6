#pragma once
// What the three programmers share besides the transport: the run binding
// (who hears of the run, where its configuration lies), the message boxes
// they show by kind, and the progress they post.

#include "common/RunUi.h"
#include "usb/CommonUsb.h"

#include <cstdint>
#include <string>

namespace tavro {

// The message boxes of the programmers, by caption and icon. Each shows its
// text with two blanks appended.
enum class MessageKind : int {
    Fault = 0,        // "Error", error icon
    Error = 1,        // "Error", information icon
    Warning = 2,      // "Warning", information icon
    Information = 3,  // "Information", information icon
    Question = 4,     // "Question", question icon (with an OK button only)
};

// What a step of a programmer's run came to.
enum class StepResult { Failed = 0, Done = 1 };

class Programmer : public CommonUsb {
public:
    Programmer(HidBackend& hid, Clock& clock) : CommonUsb(hid, clock) {}

    // Who is shown the messages and posted the progress; null: nobody.
    void SetNotifyWnd(RunUi* ui) { m_hNotifyWnd = ui; }
    // The chip configuration file; empty: the programmer's own file beside
    // the executable.
    void SetConfigPath(std::string path) { m_strConfigPath = std::move(path); }
    const std::string& ConfigPath() const { return m_strConfigPath; }

    // A box of `kind`; a value outside the kinds shows nothing.
    void ShowMessage(const std::string& text, MessageKind kind);

protected:
    RunUi* NotifyWnd() const { return m_hNotifyWnd; }
    // The configuration path; when none is set, `fileName` beside the
    // executable becomes it.
    const std::string& ConfigPathOr(const char* fileName);
    // The framework's own box: the application's title, no icon, the text as
    // it is. The programmers show their errors so.
    void ShowPlainMessage(const std::string& text);
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam);

private:
    RunUi* m_hNotifyWnd = nullptr;
    std::string m_strConfigPath;
};

} // namespace tavro
