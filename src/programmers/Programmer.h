#pragma once
// What the three programmers share: the transport they talk through, the run
// binding (who hears of the run, where its configuration lies), the message
// boxes they show by kind, the progress they post and what a part came to.

#include "common/RunUi.h"
#include "usb/CommonUsb.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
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

// What a part's Update came to, and so how the run goes on.
enum class PartResult {
    Succeeded,           // written and verified
    FailedSendStatus,    // failed after showing why: the run sends the failed status
    EndedWithoutStatus,  // ended without a status: the run says "Update failed." and sends none
};

// Thrown inside a programmer when its data file can no longer be read while
// the part is sent (it went away or shrank under the run); Update catches it
// and ends the part without a status.
class DataFileUnreadable : public std::runtime_error {
public:
    DataFileUnreadable() : std::runtime_error("the data file could not be read") {}
};

class Programmer {
public:
    // Talks through a transport of its own.
    Programmer(HidBackend& hid, Clock& clock);
    // Talks through `usb`, which outlives it and may serve others between runs.
    explicit Programmer(CommonUsb& usb);
    Programmer(const Programmer&) = delete;
    Programmer& operator=(const Programmer&) = delete;

    // The transport, for its state (open, lost) and its safe points.
    CommonUsb& Usb() { return m_usb; }
    void CloseDevice() { m_usb.CloseDevice(); }
    void ForgetSilence() { m_usb.ForgetSilence(); }
    void SetSafePoints(SafePoints* points) { m_usb.SetSafePoints(points); }

    // Who is shown the messages and posted the progress; null: nobody.
    void SetNotifyWnd(RunUi* ui) { m_hNotifyWnd = ui; }
    // The chip configuration file; empty: the programmer's own file beside
    // the executable.
    void SetConfigPath(std::string path) { m_strConfigPath = std::move(path); }
    const std::string& ConfigPath() const { return m_strConfigPath; }

    // A box of `kind`; a value outside the kinds shows nothing.
    void ShowMessage(const std::string& text, MessageKind kind);

protected:
    ~Programmer();

    RunUi* NotifyWnd() const { return m_hNotifyWnd; }
    // The configuration path; when none is set, `fileName` beside the
    // executable becomes it.
    const std::string& ConfigPathOr(const char* fileName);
    // The framework's own box: the application's title, no icon, the text as
    // it is. The programmers show their errors so.
    void ShowPlainMessage(const std::string& text);
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam);

private:
    std::unique_ptr<CommonUsb> m_ownUsb;  // before m_usb, which may refer to it

protected:
    CommonUsb& m_usb;
    Clock& m_clock;

private:
    RunUi* m_hNotifyWnd = nullptr;
    std::string m_strConfigPath;
};

} // namespace tavro
