#pragma once
// The main window: open a package, watch for the instrument, run the update.
// It is thin on purpose: validation, presence, guidance and the run itself are
// the engine's; the window presents them, keeps the three states (Ready,
// Package loaded, Updating) and carries the worker's messages and progress to
// the UI thread.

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

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

class QLabel;
class QLineEdit;
class QMimeData;
class QProgressBar;
class QTimer;

namespace tavro {

class CButtonST;
class CMyGroupbox;
class CSlideEdit;
struct ControlTemplate;

// Command of the About entry, as in the window's system menu.
inline constexpr int IDM_ABOUTBOX = 0x0010;

class CTavroUpdateDlg : public QDialog, public RunUi {
    Q_OBJECT

public:
    // Shows a message and waits for the user; for a question, true for Yes.
    using MessagePresenter =
        std::function<bool(const QString& text, const QString& caption, MessageIcon icon, bool question)>;
    // Asks for a package file; the empty text when the user cancels.
    using BrowsePresenter = std::function<QString()>;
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
    void OnUpdateProgressRange(uint32_t wParam, int64_t lParam);
    void OnPartStarting(quint64 index, quint64 count, const QString& family);
    void ApplyLanguageTexts();
    void ApplyLanguageConfig();

    // RunUi, called from the worker thread.
    void ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon) override;
    bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon) override;
    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override;
    void PartStarting(size_t index, size_t count, const std::string& family, uint64_t dataBytes) override;

    // How often an instrument that another program holds is looked for again.
    void SetBusyRecheckInterval(int milliseconds);

    void SetMessagePresenter(MessagePresenter presenter) { m_messagePresenter = std::move(presenter); }
    void SetBrowsePresenter(BrowsePresenter presenter) { m_browsePresenter = std::move(presenter); }
    void SetAboutPresenter(AboutPresenter presenter) { m_aboutPresenter = std::move(presenter); }

    QWidget* Control(int id) const;
    const PackageDescription& Package() const { return m_package; }
    bool IsUpdating() const { return m_bUpdating; }
    bool IsDevicePresent() const { return m_bDevicePresent; }
    const std::string& Guidance() const { return m_strGuidance; }
    // The icon IDC_ICON names; null when there is none that loads.
    const QIcon& ConfigIcon() const { return m_configIcon; }
    // What the window and the About box show: that icon, else the program's own.
    const QIcon& ShownIcon() const { return m_configIcon.isNull() ? m_hIcon : m_configIcon; }
    bool IsDeviceBusy() const { return m_bDeviceBusy; }
    QProgressBar* ProgressBar() const { return m_progress; }
    CButtonST* UpdateButton() const { return m_btnUpdate; }
    CMyGroupbox* GroupStep1() const { return m_groupStep1; }
    CMyGroupbox* GroupStep2() const { return m_groupStep2; }

    // The section of every display text.
    const std::string m_strLangSection = "StringTable";

signals:
    // Emitted by the worker; delivered to the UI thread queued.
    void ProgressPosted(quint32 message, quint32 wParam, qint64 lParam);
    // The run has ended and the window is back in its idle state.
    void RunFinished(int outcome);
    // Emitted by the worker when a part starts; delivered queued, in order
    // with the progress.
    void PartPosted(quint64 index, quint64 count, const QString& family);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void DoDataExchange();
    QWidget* CreateControl(const ControlTemplate& t);
    void OnInitDialog();
    void LoadConfigIcon();
    void ShowRunGuidance();
    bool IsAcceptableDrag(const QMimeData* data) const;
    bool IsRunInput(QObject* watched, QEvent* event) const;
    void UpdateData();
    void DispatchProgress(quint32 message, quint32 wParam, qint64 lParam);
    void OnRunEnded(RunOutcome outcome);
    void BeginWait();
    void EndWait();
    bool Present(const QString& text, const QString& caption, MessageIcon icon, bool question);
    bool PresentFromWorker(const std::string& text, const std::string& caption, MessageIcon icon, bool question);
    QString Lang(const std::string& key) const;
    // A text that language files older than the program may lack: the
    // built-in English one then.
    QString LangOr(const std::string& key, const char* english) const;

    QProgressBar* m_progress = nullptr;
    QIcon m_hIcon;
    CButtonST* m_btnBrowse = nullptr;
    CButtonST* m_btnUpdate = nullptr;
    CSlideEdit* m_editPackagePath = nullptr;
    QLineEdit* m_editProductModel = nullptr;
    QLineEdit* m_editSoftwareVersion = nullptr;
    std::string m_strGuidance;
    bool m_bDevicePresent = false;
    bool m_bUpdating = false;
    std::atomic<bool> m_bEnding{false};  // asked to end: no more boxes, close after the run
    CMyGroupbox* m_groupStep1 = nullptr;
    CMyGroupbox* m_groupStep2 = nullptr;
    QLabel* m_stcProductModel = nullptr;
    QLabel* m_stcSoftwareVersion = nullptr;
    QLabel* m_stcGuidance = nullptr;
    std::map<int, QWidget*> m_controls;

    PackageDescription m_package;
    CIni m_langIni;
    TrustedKeys m_trustedKeys;  // from [Config], read at start-up
    std::filesystem::path m_languageFile;
    QIcon m_configIcon;
    Updater m_updater;
    int m_nProgressMax = 100;

    bool m_bWaiting = false;  // the run's shield is up
    // Over the whole window during a run: takes the clicks meant for its
    // controls and shows the wait cursor, over this window alone.
    QWidget* m_runShield = nullptr;
    bool m_bExplainingClose = false;

    // Another program holds the instrument: no device event will say when it
    // lets go, so the window looks again on this timer.
    QTimer* m_busyRecheck = nullptr;
    bool m_bDeviceBusy = false;

    // The run's parts: their data sizes weigh the overall percentage.
    std::vector<uint64_t> m_runPartBytes;
    size_t m_nRunPart = 0;
    size_t m_nRunParts = 0;  // 0: no part has started
    QString m_strRunFamily;
    int m_nProgressPos = 0;
    std::thread m_worker;
    std::atomic<bool> m_workerDone{true};

    MessagePresenter m_messagePresenter;
    BrowsePresenter m_browsePresenter;
    AboutPresenter m_aboutPresenter;
};

} // namespace tavro
