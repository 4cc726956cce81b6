#include "update/Updater.h"

#include "common/Paths.h"
#include "lang/Ini.h"
#include "package/Extract.h"
#include "package/SignedPackage.h"
#include "programmers/C1UpdateSys.h"
#include "programmers/CA2UpdateSys.h"
#include "programmers/CPcWriter.h"
#include "protocol/Handshake.h"
#include "update/TrustedKeys.h"

#include <cctype>

namespace tavro {

namespace {

// Clears the run flag however the run ends.
class RunGuard {
public:
    explicit RunGuard(std::atomic<bool>& running) : m_running(running) {}
    ~RunGuard() { m_running = false; }
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

private:
    std::atomic<bool>& m_running;
};

} // namespace

Updater::Updater(HidBackend& hid, Clock& clock, const CIni& language)
    : m_language(language),
      m_gate(hid),
      m_usb(m_gate, clock),
      m_pcWriter(std::make_unique<CPcWriter>(m_usb)),
      m_a2UpdateSys(std::make_unique<CA2UpdateSys>(m_gate, clock)),
      m_c1UpdateSys(std::make_unique<C1UpdateSys>(m_gate, clock))
{
    m_pcWriter->SetSafePoints(&m_gate);
    m_a2UpdateSys->SetSafePoints(&m_gate);
    m_c1UpdateSys->SetSafePoints(&m_gate);
}

Updater::~Updater() = default;

namespace {

// The tags that select a family of their own; every other tag selects A2.
struct FamilyTag {
    const char* tag;
    ChipFamily family;
};
constexpr FamilyTag kFamilyTags[] = {
    {"A1", ChipFamily::A1},
    {"A2", ChipFamily::A2},
    {"C1", ChipFamily::C1},
};

} // namespace

std::optional<ChipFamily> NamedFamily(const std::string& chipTag)
{
    // Only the first two characters count; a shorter tag matches nothing.
    std::string tag = chipTag.substr(0, 2);
    for (char& c : tag)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const FamilyTag& entry : kFamilyTags)
        if (tag == entry.tag)
            return entry.family;
    return std::nullopt;
}

ChipFamily FamilyOfTag(const std::string& chipTag) { return NamedFamily(chipTag).value_or(ChipFamily::A2); }

const char* FamilyName(ChipFamily family)
{
    for (const FamilyTag& entry : kFamilyTags)
        if (entry.family == family)
            return entry.tag;
    return "A2";
}

std::string SelectProgrammer(const std::string& chipTag) { return FamilyName(FamilyOfTag(chipTag)); }

std::string Updater::WorkDirectory() const
{
    return m_workDirectory.empty() ? GetTempDirectory() : m_workDirectory;
}

PartResult Updater::ProgramPart(const std::string& chipTag, RunUi& ui)
{
    const std::string directory = WorkDirectory();
    const std::string configPath = directory + kTempIniName;
    const std::string dataPath = directory + kTempBinName;

    // The three programmers share their shape and their result, not an interface.
    auto program = [&](auto& programmer) {
        programmer.SetNotifyWnd(&ui);
        programmer.SetConfigPath(configPath);
        programmer.ForgetSilence();
        const PartResult result = programmer.Update(dataPath);
        programmer.CloseDevice();
        return result;
    };
    switch (FamilyOfTag(chipTag)) {
    case ChipFamily::A1:
        return program(*m_pcWriter);
    case ChipFamily::C1:
        return program(*m_c1UpdateSys);
    case ChipFamily::A2:
        break;
    }
    return program(*m_a2UpdateSys);
}

namespace {

// Passes a run's messages on and keeps what its report needs: where the run
// is, its first problem and its closing text.
class ReportingUi final : public ForwardingRunUi {
public:
    using ForwardingRunUi::ForwardingRunUi;

    void ShowMessage(const RunMessage& message) override
    {
        if (message.role == MessageRole::Problem && m_problem.empty())
            m_problem = message.text;
        if (message.role == MessageRole::Outcome)
            m_closing = message.text;
        ForwardingRunUi::ShowMessage(message);
    }
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes) override
    {
        m_place = {index + 1, count, family};
        ForwardingRunUi::PartStarting(index, count, family, dataBytes);
    }

    RunReport Report(RunOutcome outcome, bool sent) const
    {
        RunReport report{outcome, m_place, "", sent};
        if (outcome == RunOutcome::Interrupted)
            report.cause = sent ? kInterruptedMessage : kStoppedBeforeSendingMessage;
        else if (outcome != RunOutcome::Succeeded)
            report.cause = m_problem.empty() ? m_closing : m_problem;
        return report;
    }
    bool PartStarted() const { return m_place.part > 0; }

private:
    PartPlace m_place;
    std::string m_problem, m_closing;
};

} // namespace

PartResult Updater::RunParts(const PackageDescription& package, RunUi& ui)
{
    const std::string directory = WorkDirectory();
    // The package's bytes are checked against what was signed as each part
    // is extracted; the signature file itself, here.
    if (!SignatureUnchanged(package)) {
        ui.ShowMessage({PackageErrorText(m_language, kSignatureChangedKey), "Error", MessageIcon::Error,
                        MessageRole::Problem});
        return PartResult::FailedSendStatus;
    }
    for (size_t k = 0; k < package.PartsInUse(); ++k) {
        m_gate.Reached();  // between parts
        ui.PartStarting(k, package.PartsInUse(), SelectProgrammer(package.m_strChipTag[k]), package.m_dataLength[k]);
        // The package may have changed since it was checked: a part whose
        // bytes no longer add up fails before anything of it is sent.
        const PartExtraction extracted = ExtractPart(package, k, directory + kTempIniName, directory + kTempBinName);
        if (extracted.changedKey)
            ui.ShowMessage({GetLangText(m_language, extracted.changedKey), "Error", MessageIcon::Error,
                            MessageRole::Problem});
        if (!extracted.ok)
            return PartResult::FailedSendStatus;
        const PartResult result = ProgramPart(package.m_strChipTag[k], ui);
        if (result != PartResult::Succeeded)
            return result;
    }
    return PartResult::Succeeded;
}

RunReport Updater::RunUpdate(const PackageDescription& package, RunUi& shown)
{
    ReportingUi ui(shown);
    bool expected = false;
    if (!m_running.compare_exchange_strong(expected, true))
        return ui.Report(RunOutcome::Aborted, false);
    RunGuard guard(m_running);
    if (m_gate.Stopped())
        return ui.Report(RunOutcome::Interrupted, false);

    try {
        const PartResult result = RunParts(package, ui);
        if (result != PartResult::EndedWithoutStatus)
            return ui.Report(Conclude(result == PartResult::Succeeded, ui), true);
    } catch (const RunInterrupted&) {
        return ui.Report(Interrupted(ui), true);
    } catch (...) {
        // Whatever else a part throws ends the run as a part without a status does.
    }
    // A part that ended without a status (every failure of C1) ends the run
    // so: no 09, and "Update failed." as its closing message.
    if (m_gate.Stopped())
        return ui.Report(Interrupted(ui), true);
    ui.ShowMessage({"Update failed.", "Error", MessageIcon::Information, MessageRole::Outcome});
    CloseDevices();
    return ui.Report(RunOutcome::Aborted, ui.PartStarted());
}

RunOutcome Updater::Conclude(bool succeeded, RunUi& ui)
{
    // A stop that came while the last transactions finished, or while a
    // part failed on its own, still ends the run as stopped.
    m_gate.Reached();

    SendStatus(succeeded, ui);

    if (succeeded)
        ui.ShowMessage({GetLangText(m_language, "IDS_UPDATE_SUCCESSFUL"), "Success", MessageIcon::Information,
                        MessageRole::Outcome});
    else
        ui.ShowMessage({GetLangText(m_language, "IDS_UPDATE_FAILED"), "Error", MessageIcon::Information,
                        MessageRole::Outcome});
    return succeeded ? RunOutcome::Succeeded : RunOutcome::Failed;
}

void Updater::CloseDevices()
{
    m_c1UpdateSys->CloseDevice();
    m_pcWriter->CloseDevice();
    m_a2UpdateSys->CloseDevice();
}

RunOutcome Updater::Interrupted(RunUi& ui)
{
    // The instrument learns that the update did not complete, as after a
    // failed part; the front end says what to do.
    CloseDevices();
    m_gate.LetStatusThrough(true);
    SendStatus(false, ui);
    m_gate.LetStatusThrough(false);
    return RunOutcome::Interrupted;
}

void Updater::SendStatus(bool succeeded, RunUi& ui)
{
    CommonUsb& transport = m_usb;  // the A1 part's too: see Updater.h
    transport.ForgetSilence();
    // The reply is read into the same four bytes and not examined.
    auto command = boot::EncodeStatus(succeeded);
    static_assert(boot::kStatusReplyLength == boot::kStatusLength);
    // A device that does not open at once is given a second chance.
    const bool open = transport.EnsureOpen() || transport.OpenDevice();
    const bool written =
        open && transport.WriteData(command.data(), command.size()) == static_cast<int32_t>(command.size());
    if (!written)
        ui.ShowMessage({"write usb failed when send 09 command ", "Error", MessageIcon::Information,
                        MessageRole::CleanUp});
    if (transport.ReadData(command.data(), command.size()) != kReadComplete)
        ui.ShowMessage({"read usb failed after send 09 command ", "Error", MessageIcon::Information,
                        MessageRole::CleanUp});
    transport.CloseDevice();
}

Presence Updater::CheckPresence()
{
    // A run holds the instrument; its transports are not ours to touch.
    if (m_running)
        return Presence::Present;
    CommonUsb& transport = m_usb;
    bool present = false;
    try {
        present = transport.EnsureOpen();
    } catch (const RunInterrupted&) {
        present = false;  // asked to stop: the instrument is not to be touched
    }
    transport.CloseDevice();
    if (present)
        return Presence::Present;
    return transport.LastOpenFailure().busy ? Presence::Busy : Presence::Absent;
}

} // namespace tavro
