#pragma once
// The update run and the presence check, shared by the window and the command
// line. The front ends only present what these return or post through RunUi.

#include "common/Clock.h"
#include "common/RunUi.h"
#include "package/Package.h"
#include "usb/HidBackend.h"

#include <atomic>
#include <memory>
#include <string>

namespace tavro {

class CIni;
class CPcWriter;
class CA2UpdateSys;
class C1UpdateSys;

enum class RunOutcome {
    Succeeded,  // every part programmed and verified; "Success" shown
    Failed,     // a part failed; 09 carried 0x01; "Error" shown
    Aborted,    // an exception ended the run: "Update failed.", no 09, no outcome box
};

class Updater {
public:
    Updater(HidBackend& hid, Clock& clock, const CIni& language);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Programs every part in use, one after another, stopping at the first
    // failure; then the 09 status and the outcome message. Worker thread.
    // Only one run at a time: a second concurrent call returns Aborted at once.
    RunOutcome RunUpdate(const PackageDescription& package, RunUi& ui);
    // Dispatches by the first two characters of the chip tag, upper-cased.
    bool ProgramPart(const std::string& chipTag, RunUi& ui);

    // Opens and closes the instrument at once; true when it could be opened.
    // Never call it while a run is in progress.
    bool CheckDevice();

    CPcWriter& PcWriter() { return *m_pcWriter; }
    CA2UpdateSys& A2UpdateSys() { return *m_a2UpdateSys; }
    C1UpdateSys& C1Sys() { return *m_c1UpdateSys; }

private:
    void SendStatus(bool succeeded, RunUi& ui);

    const CIni& m_language;
    std::unique_ptr<CPcWriter> m_pcWriter;
    std::unique_ptr<CA2UpdateSys> m_a2UpdateSys;
    std::unique_ptr<C1UpdateSys> m_c1UpdateSys;
    std::atomic<bool> m_running{false};
};

// Which programmer a chip tag selects: "A1", "A2" or "C1".
std::string SelectProgrammer(const std::string& chipTag);

} // namespace tavro
