#pragma once
// The update run and the presence check, shared by the window and the command
// line. The front ends only present what these return or post through RunUi.

#include "common/Clock.h"
#include "common/RunUi.h"
#include "package/Package.h"
#include "update/RunReport.h"
#include "update/StopGate.h"
#include "usb/CommonUsb.h"
#include "usb/HidBackend.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace tavro {

class CIni;
class CPcWriter;
class CA2UpdateSys;
class C1UpdateSys;
enum class PartResult;

// What the presence check found: the instrument that can be opened, one that
// is there but held by another program, or none.
enum class Presence { Present, Busy, Absent };

// The programmer families a chip tag selects.
enum class ChipFamily { A1, A2, C1 };

// Only the first two characters of the tag count, upper-cased; any tag that is
// not A1 or C1 (a shorter one among them) selects A2.
ChipFamily FamilyOfTag(const std::string& chipTag);
// The family a tag names itself; none for a tag that selects A2 for want of another.
std::optional<ChipFamily> NamedFamily(const std::string& chipTag);
// "A1", "A2" or "C1".
const char* FamilyName(ChipFamily family);

class Updater {
public:
    Updater(HidBackend& hid, Clock& clock, const CIni& language);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    // Programs every part in use, one after another, stopping at the first
    // failure; then the 09 status and the outcome message. Worker thread.
    // Only one run at a time: a second concurrent call is Aborted at once.
    RunReport RunUpdate(const PackageDescription& package, RunUi& ui);
    // Ends a run at its next safe point (between whole transactions, or
    // between parts): the run then sends the failed status and returns
    // Interrupted, and any later run returns Interrupted at once.
    // Async-signal-safe.
    void RequestStop() noexcept { m_gate.Stop(); }

    // Where a run writes the part it programs (TEMP.INI, TEMP.BIN), ending in a
    // separator; by default the process's private directory. Runs of several
    // instruments at once each need their own. Not while a run is in progress.
    void SetWorkDirectory(std::string directory) { m_workDirectory = std::move(directory); }
    std::string WorkDirectory() const;

    // Opens and closes the instrument at once: Present when it could be
    // opened, Busy when another program holds it. While a run is in progress
    // the run holds it: Present, and the transport is left alone.
    Presence CheckPresence();

private:
    PartResult RunParts(const PackageDescription& package, RunUi& ui);
    // Dispatches by the first two characters of the chip tag, upper-cased.
    PartResult ProgramPart(const std::string& chipTag, RunUi& ui);
    // The 09 status and the outcome message of a run whose parts all ended
    // with one.
    RunOutcome Conclude(bool succeeded, RunUi& ui);
    void SendStatus(bool succeeded, RunUi& ui);
    void CloseDevices();
    RunOutcome Interrupted(RunUi& ui);

    const CIni& m_language;
    StopGate m_gate;  // before the transports, which hold it
    // The run's own transport: the presence check and the 09 status. The A1
    // programmer talks through it too, so the status report carries on from
    // the A1 part's last report, byte for byte as it always has.
    CommonUsb m_usb;
    std::unique_ptr<CPcWriter> m_pcWriter;
    std::unique_ptr<CA2UpdateSys> m_a2UpdateSys;
    std::unique_ptr<C1UpdateSys> m_c1UpdateSys;
    std::atomic<bool> m_running{false};
    std::string m_workDirectory;
};

// Which programmer a chip tag selects: "A1", "A2" or "C1".
std::string SelectProgrammer(const std::string& chipTag);

} // namespace tavro
