#include "app/TavroUpdateDlg.h"

#include "app/AboutDlg.h"
#include "app/ConfigIcon.h"
#include "app/DropRules.h"
#include "app/DropTarget.h"
#include "app/LocalText.h"
#include "app/Presenters.h"
#include "app/RunProgressView.h"
#include "app/RunShield.h"
#include "app/WindowTexts.h"
#include "common/Paths.h"
#include "controls/ButtonST.h"
#include "controls/MyGroupbox.h"
#include "controls/SlideEdit.h"
#include "rehearsal/Rehearsal.h"
#include "res/Resources.h"
#include "update/Guidance.h"
#include "update/StopGate.h"
#include "update/TrustedKeys.h"
#include "update/UsbIds.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>

#include <cstdio>

namespace tavro {

CTavroUpdateDlg::CTavroUpdateDlg(HidBackend& hid, Clock& clock, std::filesystem::path languageFile, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_languageFile(std::move(languageFile)),
      m_updater(hid, clock, m_langIni)
{
    m_messagePresenter = MessageBoxPresenter(*this);
    m_browsePresenter = PackageFileDialog(*this);
    m_aboutPresenter = [this]() {
        CAboutDlg about(ShownIcon(), this);
        about.exec();
    };
    m_run = new RunController(
        m_updater, [this](const QString& text, const QString& caption, MessageIcon icon,
                          bool question) { return Present(text, caption, icon, question); },
        [this] { OnRunClosing(); }, this);
    // Signal to signal on the worker's thread, so the window's own signals
    // are emitted where the run is, as their receivers expect.
    connect(m_run, &RunController::ProgressPosted, this, &CTavroUpdateDlg::ProgressPosted, Qt::DirectConnection);
    connect(m_run, &RunController::PartPosted, this, &CTavroUpdateDlg::PartPosted, Qt::DirectConnection);
    connect(m_run, &RunController::Finished, this, &CTavroUpdateDlg::OnRunEnded);
    connect(this, &CTavroUpdateDlg::ProgressPosted, this, &CTavroUpdateDlg::DispatchProgress, Qt::QueuedConnection);
    connect(this, &CTavroUpdateDlg::PartPosted, this, &CTavroUpdateDlg::OnPartStarting, Qt::QueuedConnection);
    m_presence = new PresenceWatcher(m_updater, this);
    connect(m_presence, &PresenceWatcher::RecheckDue, this, &CTavroUpdateDlg::OnDeviceChange);

    m_c = BuildMainControls(*this, kProgressMax);
    m_view = std::make_unique<RunProgressView>(
        *m_c.progress, *m_c.stcGuidance,
        [this](const std::string& key, const char* english) { return LangOr(key, english); }, kProgressMax);
    m_view->OnGuidanceChanged([this] { FitGuidance(m_c, *this); });
    connect(m_c.btnUpdate, &CButtonST::clicked, this, &CTavroUpdateDlg::OnUpdate);
    connect(m_c.btnBrowse, &CButtonST::clicked, this, &CTavroUpdateDlg::OnBrowse);
    OnInitDialog();
    // Last, so it lies above every control; from now on it filters the input.
    m_shield = new RunShield(
        *this, [this] { OnUpdate(); }, [this] { OnSysCommand(IDM_ABOUTBOX); });
}

CTavroUpdateDlg::~CTavroUpdateDlg()
{
    qApp->removeEventFilter(m_shield);  // no input reaches a window that goes
    // A run is never cut off: it may still be waiting for the user to dismiss
    // a message, which needs this thread's events.
    delete m_run;
    m_run = nullptr;
    m_shield->Lower();
    // However the window went away, the temporary files go with it.
    RemoveTempDirectory();
}

void CTavroUpdateDlg::OnInitDialog()
{
    // The About entry: the system menu on Windows (nativeEvent), elsewhere the
    // context menu and F1 (the shield's keys).
    AddAboutToSystemMenu(*this);
    m_hIcon = LoadIconResource(IDR_MAINFRAME);
    setWindowIcon(m_hIcon);

    // The first check runs with the built-in USB ids; at start-up an attached
    // instrument shows the active picture even before a package is open.
    m_bDevicePresent = CheckDevice();
    ShowUpdatePicture(m_c, m_bDevicePresent);

    m_langIni.SetFilePath(m_languageFile);
    ApplyLanguageTexts();
    ApplyLanguageConfig();
    ShowGuidance(m_bDevicePresent);

    new DropTarget(*this, *m_c.editPackagePath, [this] { return !m_bUpdating; },
                   [this](const std::vector<std::string>& paths) { OnDropFiles(paths); });
}

QString CTavroUpdateDlg::Lang(const std::string& key) const
{
    return FromLocal(GetLangText(m_langIni, key));
}

QString CTavroUpdateDlg::LangOr(const std::string& key, const char* english) const
{
    const QString text = Lang(key);
    return text.isEmpty() ? QString::fromUtf8(english) : text;
}

void CTavroUpdateDlg::ApplyLanguageTexts()
{
    // Without a caption the window carries the application's name, as the
    // window system would otherwise show the bare program name.
    const QString caption = Lang("IDS_STRING_CAPTION");
    setWindowTitle(caption.isEmpty() ? QString::fromUtf8(kApplicationTitle) : caption);
    ApplyControlTexts(m_c, [this](const std::string& key, const char* english) { return LangOr(key, english); });
}

void CTavroUpdateDlg::ApplyLanguageConfig()
{
    m_configIcon = LoadConfigIcon(m_langIni, m_languageFile);
    setWindowIcon(ShownIcon());
    // A refused id keeps the built-in one; a refused key trusts nothing,
    // but keys were asked for, so only signed packages open. The error box
    // waits until the window is up.
    const UsbIdsReading ids = ReadUsbIds(m_langIni);
    ApplyUsbIds(ids.ids);
    m_trustedKeys = ReadTrustedKeys(m_langIni);
    std::string problems = ids.problem;
    if (!m_trustedKeys.problem.empty())
        problems += (problems.empty() ? "" : "\n") + m_trustedKeys.problem;
    if (!problems.empty()) {
        const QString problem = FromLocal(problems);
        QMetaObject::invokeMethod(
            this, [this, problem] { Present(problem, QStringLiteral("Error"), MessageIcon::Error, false); },
            Qt::QueuedConnection);
    }
}

bool CTavroUpdateDlg::OpenPackage(const std::string& path)
{
    // The run works on its own copy, but the presence check must not touch
    // the instrument while the run holds it.
    if (m_bUpdating)
        return false;
    std::optional<PackageError> error;
    PackageDescription opened;
    try {
        error = tavro::OpenPackage(path, m_trustedKeys, opened);
    } catch (const std::exception&) {
        // A read error of the file system: the package cannot be opened.
        error = PackageError{"IDS_ERR_OPEN_FILE_FAILED", path};
    }
    if (error) {
        Present(QStringLiteral("\n") + FromLocal(PackageErrorText(m_langIni, error->key) + error->detail),
                QStringLiteral("Error"), MessageIcon::None, false);
        return false;
    }
    // A package that no instrument could take (a configuration its programmer
    // refuses, a part larger than its chip) is refused now, as the command
    // line refuses it before sending, not after its first part is written.
    if (const RehearsalResult rehearsal = RehearseUnwatched(opened, m_langIni); !rehearsal.report.Succeeded()) {
        Present(FromLocal(UnwritableText(m_langIni, rehearsal.report)), QStringLiteral("Error"), MessageIcon::Error,
                false);
        return false;
    }
    m_package = std::move(opened);
    ShowPackage(m_c, m_package);
    CheckDevice();
    return true;
}

bool CTavroUpdateDlg::CheckDevice()
{
    const Presence presence = m_presence->Check();
    const bool present = presence == Presence::Present;
    ShowUpdatePicture(m_c, present && IsPackageOpen(m_package.m_strPackagePath));
    m_bDevicePresent = present;
    m_bDeviceBusy = presence == Presence::Busy;
    ShowGuidance(present);
    return present;
}

void CTavroUpdateDlg::ShowGuidance(bool present)
{
    const bool packageOpen = IsPackageOpen(m_package.m_strPackagePath);
    m_strGuidance = m_bDeviceBusy ? LangOr("IDS_ERR_DEV_BUSY", kDeviceBusy).toLocal8Bit().toStdString()
                                  : ComposeGuidance(present, packageOpen, m_package.m_strKeyName, m_langIni);
    // What the package's signature says stays in view while it is open: for
    // a checked one, the maker's trusted comment (its release name).
    if (const std::string signature = SignatureSummary(m_langIni, m_package.m_signature);
        packageOpen && !signature.empty())
        m_strGuidance += "\n" + signature;
    if (m_view->ShowsRun())
        m_view->ShowRunGuidance();
    else
        m_c.stcGuidance->setText(FromLocal(m_strGuidance));
    FitGuidance(m_c, *this);
}

void CTavroUpdateDlg::OnPartStarting(quint64 index, quint64 count, const QString& family)
{
    if (m_bUpdating)
        m_view->PartStarting(static_cast<size_t>(index), static_cast<size_t>(count), family);
}

void CTavroUpdateDlg::OnBrowse()
{
    if (m_bUpdating)
        return;
    const QString chosen = m_browsePresenter();
    if (!chosen.isEmpty())
        OpenPackage(PathToLocal(chosen));
}

void CTavroUpdateDlg::OnDropFiles(const std::vector<std::string>& paths)
{
    if (m_bUpdating)
        return;
    if (const auto package = PackageFromDrop(paths))
        OpenPackage(*package);
}

void CTavroUpdateDlg::OnDeviceChange()
{
    if (!m_bUpdating)
        CheckDevice();
}

void CTavroUpdateDlg::OnSysCommand(int command)
{
    if ((command & 0xFFF0) == IDM_ABOUTBOX)
        m_aboutPresenter();
}

void CTavroUpdateDlg::OnUpdate()
{
    if (m_bUpdating)
        return;
    // Held by another program: say so, rather than ignore the press.
    if (!m_bDevicePresent && m_bDeviceBusy) {
        Present(LangOr("IDS_ERR_DEV_BUSY", kDeviceBusy), QStringLiteral("Warning"), MessageIcon::Warning, false);
        return;
    }
    if (!m_bDevicePresent || !IsPackageOpen(m_package.m_strPackagePath))
        return;
    m_bUpdating = true;
    m_presence->Pause();
    std::vector<uint64_t> partBytes;
    for (size_t k = 0; k < m_package.PartsInUse(); ++k)
        partBytes.push_back(m_package.m_dataLength[k]);
    m_view->Begin(std::move(partBytes));
    m_shield->Raise();
    m_c.btnUpdate->hide();
    m_c.progress->show();
    m_run->Start(m_package);
}

void CTavroUpdateDlg::OnTerminationRequested()
{
    if (!m_bUpdating) {
        close();
        return;
    }
    m_run->StopForEnd();
    // A box the run waits on would hold it: each is dismissed as if declined.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        box->reject();
}

void CTavroUpdateDlg::OnRunEnded(RunOutcome outcome)
{
    m_view->End();
    m_c.btnUpdate->show();
    m_c.progress->hide();
    m_bUpdating = false;
    m_shield->Lower();
    ShowGuidance(m_bDevicePresent);
    emit RunFinished(static_cast<int>(outcome));
    if (m_run->Ending() && outcome == RunOutcome::Interrupted) {
        std::fprintf(stderr, "%s\n", kInterruptedMessage);
        RemoveTempDirectory();
        done(kExitInterrupted);
    } else if (m_run->Ending()) {
        close();
    }
}

void CTavroUpdateDlg::OnUpdateProgress(uint32_t wParam, int64_t lParam)
{
    m_view->Progress(wParam, lParam);
}

void CTavroUpdateDlg::DispatchProgress(quint32 message, quint32 wParam, qint64 lParam)
{
    m_view->Dispatch(message, wParam, lParam);
}

bool CTavroUpdateDlg::Present(const QString& text, const QString& caption, MessageIcon icon, bool question)
{
    // The box is a window of its own: the run's shield over this one does
    // not reach it. The framework's box has no caption: it shows the
    // application's name.
    const QString shownCaption = caption.isEmpty() ? QString::fromUtf8(kApplicationTitle) : caption;
    return m_messagePresenter(text, shownCaption, icon, question);
}

void CTavroUpdateDlg::OnRunClosing()
{
    // The run is over, so its line and the bar go before its closing box
    // opens, rather than say "part 3 of 3" beside it.
    m_view->End();
    ShowGuidance(m_bDevicePresent);
}

void CTavroUpdateDlg::closeEvent(QCloseEvent* event)
{
    // The worker still uses the temporary files and the instrument: the
    // window stays until the run has ended; it says why once, and not when
    // the process is ending.
    if (m_shield->RefuseClose(event, m_run->Ending(), [this] {
            Present(LangOr("IDS_CLOSE_WHILE_UPDATING", kCloseWhileUpdating), QStringLiteral("Warning"),
                    MessageIcon::Warning, false);
        }))
        return;
    RemoveTempDirectory();
    QDialog::closeEvent(event);
}

void CTavroUpdateDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(kAboutMenuText), this, [this]() { OnSysCommand(IDM_ABOUTBOX); });
    menu.exec(event->globalPos());
}

bool CTavroUpdateDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
    // Devices coming and going reach the window through CDeviceMonitor.
    if (ChoosesAbout(message)) {
        OnSysCommand(IDM_ABOUTBOX);
        *result = 0;
        return true;
    }
    return QDialog::nativeEvent(eventType, message, result);
}

} // namespace tavro
