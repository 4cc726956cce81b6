#pragma once
// The main window: open a package, watch for the instrument, run the update.
// It is thin on purpose: validation, presence, guidance and the run itself are
// the engine's; the window connects and presents. Its pieces: the controls
// built from the dialog template (MainControls), the run on its worker
// thread (RunController), the presence check and busy re-check
// (PresenceWatcher) and the input shield during a run (RunShield).

#include "app/AboutDlg.h"
#include "app/MainControls.h"
#include "app/PresenceWatcher.h"
#include "app/Presenters.h"
#include "app/RunController.h"
#include "common/Clock.h"
#include "common/RunUi.h"
#include "lang/Ini.h"
#include "package/Package.h"
#include "update/TrustedKeys.h"
#include "update/Updater.h"
#include "usb/HidBackend.h"

#include <QDialog>
#include <QIcon>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QTimer;

namespace tavro {

class RunProgressView;
class RunShield;

// The progress bar's range before a run sets its own.
inline constexpr int kProgressMax = 100;

class CTavroUpdateDlg : public QDialog {
    Q_OBJECT

public:
    using MessagePresenter = tavro::MessagePresenter;
    using BrowsePresenter = tavro::BrowsePresenter;
    using AboutPresenter = std::function<void()>;

    // Builds the controls and runs the start-up sequence; the language file is
    // attached after the first presence check, as the built-in USB ids are
    // the ones that check uses.
    CTavroUpdateDlg(HidBackend& hid, Clock& clock, std::filesystem::path languageFile, QWidget* parent = nullptr);
    ~CTavroUpdateDlg() override;

    // Validates and shows the package; a rejected one leaves the window as it was.
    bool OpenPackage(const std::string& path);
    bool CheckDevice();
    // The presence guidance, or during a run the part being updated and how
    // far the whole update has come.
    void ShowGuidance(bool present);
    void OnUpdate();
    void OnBrowse();
    void OnDropFiles(const std::vector<std::string>& paths);
    void OnDeviceChange();
    // The process was asked to end (SIGTERM, SIGHUP): a running update stops at
    // its next report and tells the instrument it failed; then the window
    // closes with kExitInterrupted. Without a run it closes at once.
    void OnTerminationRequested();
    void OnSysCommand(int command);
    void OnUpdateProgress(uint32_t wParam, int64_t lParam);
    void OnPartStarting(quint64 index, quint64 count, const QString& family);
    void ApplyLanguageTexts();
    void ApplyLanguageConfig();

    // The run's user-interface port as the worker calls it (tests call it directly).
    void ShowMessage(const RunMessage& message) { m_run->ShowMessage(message); }
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) { m_run->PostProgress(message, wParam, lParam); }

    // How often an instrument that another program holds is looked for again.
    void SetBusyRecheckInterval(int milliseconds) { m_presence->SetRecheckInterval(milliseconds); }

    void SetMessagePresenter(MessagePresenter presenter) { m_messagePresenter = std::move(presenter); }
    void SetBrowsePresenter(BrowsePresenter presenter) { m_browsePresenter = std::move(presenter); }
    void SetAboutPresenter(AboutPresenter presenter) { m_aboutPresenter = std::move(presenter); }

    QWidget* Control(int id) const
    {
        const auto it = m_c.byId.find(id);
        return it == m_c.byId.end() ? nullptr : it->second;
    }
    const PackageDescription& Package() const { return m_package; }
    bool IsUpdating() const { return m_bUpdating; }
    bool IsDevicePresent() const { return m_bDevicePresent; }
    const std::string& Guidance() const { return m_strGuidance; }
    // The icon IDC_ICON names; null when there is none that loads.
    const QIcon& ConfigIcon() const { return m_configIcon; }
    // What the window and the About box show: that icon, else the program's own.
    const QIcon& ShownIcon() const { return m_configIcon.isNull() ? m_hIcon : m_configIcon; }
    bool IsDeviceBusy() const { return m_bDeviceBusy; }
    QProgressBar* ProgressBar() const { return m_c.progress; }
    CButtonST* UpdateButton() const { return m_c.btnUpdate; }
    CMyGroupbox* GroupStep1() const { return m_c.groupStep1; }
    CMyGroupbox* GroupStep2() const { return m_c.groupStep2; }

    // The section of every display text.
    const std::string m_strLangSection = "StringTable";

signals:
    // Emitted on the worker's thread; delivered to the UI thread queued.
    void ProgressPosted(quint32 message, quint32 wParam, qint64 lParam);
    // The run has ended and the window is back in its idle state.
    void RunFinished(int outcome);
    // Emitted on the worker's thread when a part starts; delivered queued, in
    // order with the progress.
    void PartPosted(quint64 index, quint64 count, const QString& family);

protected:
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void OnInitDialog();
    void DispatchProgress(quint32 message, quint32 wParam, qint64 lParam);
    void OnRunEnded(RunOutcome outcome);
    void OnRunClosing();
    bool Present(const QString& text, const QString& caption, MessageIcon icon, bool question);
    QString Lang(const std::string& key) const;
    // A text that language files older than the program may lack: the
    // built-in English one then.
    QString LangOr(const std::string& key, const char* english) const;

    MainControls m_c;
    QIcon m_hIcon;
    std::string m_strGuidance;
    bool m_bDevicePresent = false;
    bool m_bDeviceBusy = false;
    bool m_bUpdating = false;

    PackageDescription m_package;
    CIni m_langIni;
    TrustedKeys m_trustedKeys;  // from [Config], read at start-up
    std::filesystem::path m_languageFile;
    QIcon m_configIcon;
    Updater m_updater;

    PresenceWatcher* m_presence = nullptr;
    RunController* m_run = nullptr;
    RunShield* m_shield = nullptr;

    std::unique_ptr<RunProgressView> m_view;

    MessagePresenter m_messagePresenter;
    BrowsePresenter m_browsePresenter;
    AboutPresenter m_aboutPresenter;
};

} // namespace tavro
