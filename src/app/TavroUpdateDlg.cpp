#include "app/TavroUpdateDlg.h"

#include "app/AboutDlg.h"
#include "app/DialogTemplate.h"
#include "app/DropRules.h"
#include "app/RunGuidance.h"
#include "common/Paths.h"
#include "controls/ButtonST.h"
#include "controls/MyGroupbox.h"
#include "controls/SlideEdit.h"
#include "programmers/CPcWriter.h"
#include "res/Resources.h"
#include "update/Guidance.h"
#include "update/StopGate.h"
#include "update/TrustedKeys.h"
#include "update/UsbIds.h"
#include "usb/CommonUsb.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h's SetWindowText macro would rename CMyGroupbox::SetWindowText here only.
#undef SetWindowText
#endif

namespace tavro {

namespace {

QString FromLocal(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

std::string PathToLocal(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QMessageBox::Icon BoxIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

// The English texts of the keys that language files older than the program lack.
constexpr const char* kUpdatingPart = "Updating part %1 of %2 (%3)...";
constexpr const char* kUpdatingOverall = "Overall: %1%";
constexpr const char* kCloseWhileUpdating =
    "An update is running. Stopping it now could leave the instrument unusable until it is updated again, "
    "so this window stays open until the update has finished.";

struct ChipText {
    const char* family;
    const char* key;
    const char* english;
};
constexpr ChipText kChipTexts[] = {
    {"A1", "IDS_CHIP_A1", "A1 block writer"},
    {"A2", "IDS_CHIP_A2", "A2 parallel flash"},
    {"C1", "IDS_CHIP_C1", "C1 serial flash"},
};

std::vector<std::string> LocalPaths(const QMimeData* data)
{
    std::vector<std::string> paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(PathToLocal(url.toLocalFile()));
    return paths;
}

bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        return true;
    default:
        return false;
    }
}

} // namespace

CTavroUpdateDlg::CTavroUpdateDlg(HidBackend& hid, Clock& clock, std::filesystem::path languageFile, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      m_languageFile(std::move(languageFile)),
      m_updater(hid, clock, m_langIni)
{
    m_messagePresenter = [this](const QString& text, const QString& caption, MessageIcon icon, bool question) {
        QMessageBox box(BoxIcon(icon), caption, text, question ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok,
                        this);
        return box.exec() == QMessageBox::Yes;
    };
    m_browsePresenter = [this]() {
        return QFileDialog::getOpenFileName(this, QString(), QString(), QStringLiteral("Data Files(*.DAT)"));
    };
    m_aboutPresenter = [this]() {
        CAboutDlg about(ShownIcon(), this);
        about.exec();
    };
    connect(this, &CTavroUpdateDlg::ProgressPosted, this, &CTavroUpdateDlg::DispatchProgress, Qt::QueuedConnection);
    connect(this, &CTavroUpdateDlg::PartPosted, this, &CTavroUpdateDlg::OnPartStarting, Qt::QueuedConnection);
    m_busyRecheck = new QTimer(this);
    m_busyRecheck->setInterval(1000);
    connect(m_busyRecheck, &QTimer::timeout, this, &CTavroUpdateDlg::OnDeviceChange);

    DoDataExchange();
    OnInitDialog();
}

CTavroUpdateDlg::~CTavroUpdateDlg()
{
    qApp->removeEventFilter(this);
    // A run is never cut off: it may still be waiting for the user to dismiss
    // a message, which needs this thread's events.
    while (!m_workerDone)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (m_worker.joinable())
        m_worker.join();
    EndWait();
    // However the window went away, the temporary files go with it.
    RemoveTempDirectory();
}

void CTavroUpdateDlg::DoDataExchange()
{
    const DialogTemplate& dialog = MainDialogTemplate();
    const DialogBaseUnits base = ApplyDialogTemplate(*this, dialog);

    for (const ControlTemplate& t : dialog.controls) {
        QWidget* widget = CreateControl(t);
        if (!widget)
            continue;
        widget->setGeometry(DialogUnitsToPixels(t.units, base));
        widget->setProperty("controlId", t.id);
        // Files are dropped on the window, wherever they land in it.
        widget->setAcceptDrops(false);
        m_controls[t.id] = widget;
    }

    // Last, so it lies above every control while it is shown.
    m_runShield = new QWidget(this);
    m_runShield->setCursor(Qt::WaitCursor);
    m_runShield->setAcceptDrops(false);
    m_runShield->hide();
}

QWidget* CTavroUpdateDlg::CreateControl(const ControlTemplate& t)
{
    const QString text = t.text ? QString::fromUtf8(t.text) : QString();
    switch (t.kind) {
    case ControlKind::GroupBox: {
        auto* group = new CMyGroupbox(this);
        group->SetWindowText(text);
        (t.id == IDC_GROUP_STEP1 ? m_groupStep1 : m_groupStep2) = group;
        return group;
    }
    case ControlKind::Progress:
        m_progress = new QProgressBar(this);
        m_progress->setTextVisible(false);
        m_progress->setRange(0, m_nProgressMax);
        m_progress->setValue(0);
        m_progress->hide();
        return m_progress;
    case ControlKind::PictureButton: {
        auto* button = new CButtonST(this);
        if (t.id == IDC_BTN_UPDATE) {
            m_btnUpdate = button;
            connect(button, &CButtonST::clicked, this, &CTavroUpdateDlg::OnUpdate);
        } else {
            m_btnBrowse = button;
            connect(button, &CButtonST::clicked, this, &CTavroUpdateDlg::OnBrowse);
        }
        return button;
    }
    case ControlKind::SlideEdit:
        m_editPackagePath = new CSlideEdit(this);
        m_editPackagePath->setReadOnly(true);
        return m_editPackagePath;
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(this);
        edit->setReadOnly(true);
        (t.id == IDC_EDIT_PRODUCT_MODEL ? m_editProductModel : m_editSoftwareVersion) = edit;
        return edit;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
        if (t.id == IDC_STC_PRODUCT_MODEL)
            m_stcProductModel = label;
        else if (t.id == IDC_STC_SOFTWARE_VERSION)
            m_stcSoftwareVersion = label;
        else
            m_stcGuidance = label;
        return label;
    }
    case ControlKind::Icon:
    case ControlKind::PushButton:
        break;
    }
    return nullptr;
}

void CTavroUpdateDlg::OnInitDialog()
{
    // The About entry: the system menu on Windows (nativeEvent), elsewhere the
    // context menu and F1, both handled below.
#ifdef Q_OS_WIN
    if (HMENU menu = GetSystemMenu(reinterpret_cast<HWND>(winId()), FALSE)) {
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, IDM_ABOUTBOX, kAboutMenuText);
    }
#endif
    m_hIcon = LoadIconResource(IDR_MAINFRAME);
    setWindowIcon(m_hIcon);

    m_groupStep1->m_nRadius = 10;
    m_groupStep2->m_nRadius = 10;

    m_bDevicePresent = false;

    const QCursor hand = LoadCursorResource(IDC_CURSOR_HAND);
    m_btnBrowse->SetFacePicture([](qreal ratio) { return LoadBitmapResource(IDB_BROWSE, ratio); });
    for (CButtonST* button : {m_btnBrowse, m_btnUpdate}) {
        button->SetTransparent();
        button->SetFrame(false);
        button->SetHoverCursor(hand);
    }

    // The first check runs with the built-in USB ids; at start-up an attached
    // instrument shows the active picture even before a package is open.
    m_bDevicePresent = CheckDevice();
    const int picture = m_bDevicePresent ? IDB_UPDATE : IDB_UPDATE_GREY;
    m_btnUpdate->SetFacePicture([picture](qreal ratio) { return LoadBitmapResource(picture, ratio); });

    m_langIni.SetFilePath(m_languageFile);
    ApplyLanguageTexts();
    ApplyLanguageConfig();
    ShowGuidance(m_bDevicePresent);

    setAcceptDrops(true);
    qApp->installEventFilter(this);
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
    m_groupStep1->SetWindowText(Lang("IDC_STC_GROUP1"));
    m_groupStep2->SetWindowText(Lang("IDC_STC_GROUP2"));
    m_stcProductModel->setText(Lang("IDC_STC_PRO_MODEL"));
    m_stcSoftwareVersion->setText(Lang("IDC_STC_VERSTION"));
}

void CTavroUpdateDlg::LoadConfigIcon()
{
    // A relative path is taken from the language file's directory, where the
    // icon ships with it, whatever the current directory is.
    m_configIcon = QIcon();
    const std::string value = m_langIni.ReadValue("Config", "IDC_ICON");
    if (!value.empty()) {
        std::filesystem::path file(value);
        if (file.is_relative())
            file = m_languageFile.parent_path() / file;
        QImageReader reader(QFile::decodeName(QByteArray::fromStdString(file.string())));
        do {
            const QImage image = reader.read();
            if (!image.isNull())
                m_configIcon.addPixmap(QPixmap::fromImage(image));
        } while (reader.jumpToNextImage());
    }
    setWindowIcon(ShownIcon());
}

void CTavroUpdateDlg::ApplyLanguageConfig()
{
    LoadConfigIcon();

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

QWidget* CTavroUpdateDlg::Control(int id) const
{
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second;
}

void CTavroUpdateDlg::UpdateData()
{
    // The field is narrow: the whole path is in its tooltip.
    const QString path = QFile::decodeName(QByteArray::fromStdString(m_package.m_strPackagePath));
    m_editPackagePath->setText(path);
    m_editPackagePath->setToolTip(path);
    m_editProductModel->setText(FromLocal(m_package.m_strProductModel));
    m_editSoftwareVersion->setText(FromLocal(m_package.m_strSoftwareVersion));
}

bool CTavroUpdateDlg::OpenPackage(const std::string& path)
{
    // The run works on its own copy, but the presence check must not touch
    // the instrument while the run holds it.
    if (m_bUpdating)
        return false;
    std::optional<PackageError> error;
    try {
        error = tavro::OpenPackage(path, m_trustedKeys, m_package);
    } catch (const std::exception&) {
        // A read error of the file system: the package cannot be opened.
        error = PackageError{"IDS_ERR_OPEN_FILE_FAILED", path};
    }
    if (error) {
        Present(QStringLiteral("\n") + FromLocal(PackageErrorText(m_langIni, error->key) + error->detail),
                QStringLiteral("Error"), MessageIcon::None, false);
        return false;
    }
    UpdateData();
    CheckDevice();
    return true;
}

bool CTavroUpdateDlg::CheckDevice()
{
    const bool present = m_updater.CheckDevice();
    const bool ready = present && IsPackageOpen(m_package.m_strPackagePath);
    const int picture = ready ? IDB_UPDATE : IDB_UPDATE_GREY;
    m_btnUpdate->SetFacePicture([picture](qreal ratio) { return LoadBitmapResource(picture, ratio); });
    m_bDevicePresent = present;
    // Found but held by another program: nothing announces when it lets go,
    // so look again until it is free or gone.
    m_bDeviceBusy = !present && m_updater.PcWriter().LastOpenFailure().busy;
    if (m_bDeviceBusy && !m_busyRecheck->isActive())
        m_busyRecheck->start();
    else if (!m_bDeviceBusy)
        m_busyRecheck->stop();
    ShowGuidance(present);
    return present;
}

void CTavroUpdateDlg::SetBusyRecheckInterval(int milliseconds)
{
    m_busyRecheck->setInterval(milliseconds);
}

void CTavroUpdateDlg::ShowGuidance(bool present)
{
    const bool packageOpen = IsPackageOpen(m_package.m_strPackagePath);
    m_strGuidance = ComposeGuidance(present, packageOpen, m_package.m_strKeyName, m_langIni);
    // What the package's signature says stays in view while it is open: for
    // a checked one, the maker's trusted comment (its release name).
    if (const std::string signature = SignatureSummary(m_langIni, m_package.m_signature);
        packageOpen && !signature.empty())
        m_strGuidance += "\n" + signature;
    if (m_bUpdating && m_nRunParts > 0)
        ShowRunGuidance();
    else
        m_stcGuidance->setText(FromLocal(m_strGuidance));
}

void CTavroUpdateDlg::OnPartStarting(quint64 index, quint64 count, const QString& family)
{
    if (!m_bUpdating)
        return;
    m_nRunPart = static_cast<size_t>(index);
    m_nRunParts = static_cast<size_t>(count);
    m_strRunFamily = family;
    m_nProgressPos = 0;
    ShowRunGuidance();
}

void CTavroUpdateDlg::ShowRunGuidance()
{
    QString chip = m_strRunFamily;
    for (const ChipText& c : kChipTexts)
        if (m_strRunFamily == QLatin1String(c.family))
            chip = LangOr(c.key, c.english);
    const QString part = LangOr("IDS_UPDATING_PART", kUpdatingPart)
                             .arg(QString::number(m_nRunPart + 1), QString::number(m_nRunParts), chip);
    const int percent = OverallPercent(m_runPartBytes, m_nRunPart, m_nRunParts, m_nProgressPos, m_nProgressMax);
    const QString overall = LangOr("IDS_UPDATING_OVERALL", kUpdatingOverall).arg(percent);
    m_stcGuidance->setText(part + QLatin1Char('\n') + overall);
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
    if (!m_bDevicePresent || !IsPackageOpen(m_package.m_strPackagePath))
        return;

    m_bUpdating = true;
    m_busyRecheck->stop();
    m_runPartBytes.clear();
    for (size_t k = 0; k < m_package.PartsInUse(); ++k)
        m_runPartBytes.push_back(m_package.m_dataLength[k]);
    m_nRunParts = 0;
    BeginWait();
    m_btnUpdate->hide();
    m_progress->show();

    if (m_worker.joinable())
        m_worker.join();
    m_workerDone = false;
    m_worker = std::thread([this, package = m_package]() {
        const RunOutcome outcome = m_updater.RunUpdate(package, *this);
        QMetaObject::invokeMethod(this, [this, outcome]() { OnRunEnded(outcome); }, Qt::QueuedConnection);
        m_workerDone = true;
    });
}

void CTavroUpdateDlg::OnTerminationRequested()
{
    m_bEnding = true;
    if (!m_bUpdating) {
        close();
        return;
    }
    m_updater.RequestStop();
    // A box the run waits on would hold it: each is dismissed as if declined.
    for (QMessageBox* box : findChildren<QMessageBox*>())
        box->reject();
}

void CTavroUpdateDlg::OnRunEnded(RunOutcome outcome)
{
    m_nRunParts = 0;
    OnUpdateProgress(1, 0);
    m_btnUpdate->show();
    m_progress->hide();
    m_bUpdating = false;
    EndWait();
    ShowGuidance(m_bDevicePresent);
    if (m_worker.joinable())
        m_worker.join();
    emit RunFinished(static_cast<int>(outcome));
    if (m_bEnding && outcome == RunOutcome::Interrupted) {
        std::fprintf(stderr, "%s\n", kInterruptedMessage);
        RemoveTempDirectory();
        done(kExitInterrupted);
    } else if (m_bEnding) {
        close();
    }
}

void CTavroUpdateDlg::BeginWait()
{
    if (m_bWaiting)
        return;
    m_bWaiting = true;
    // Clicks inside the window reach none of its controls during a run; the
    // rest of the desktop stays the user's (no grab, no application cursor).
    m_runShield->setGeometry(rect());
    m_runShield->raise();
    m_runShield->show();
}

void CTavroUpdateDlg::EndWait()
{
    if (!m_bWaiting)
        return;
    m_bWaiting = false;
    m_runShield->hide();
}

void CTavroUpdateDlg::OnUpdateProgress(uint32_t wParam, int64_t lParam)
{
    if (wParam == 0) {
        m_nProgressMax = static_cast<int>(static_cast<uint64_t>(lParam) & 0xFFFF);
        // A range of 0 to 0 would turn the bar into a busy indicator; an
        // empty bar is what it means.
        m_progress->setRange(0, std::max(m_nProgressMax, 1));
        m_progress->setValue(0);
        m_nProgressPos = 0;
    } else {
        m_nProgressPos = static_cast<int>(std::clamp<int64_t>(lParam, 0, m_nProgressMax));
        m_progress->setValue(m_nProgressPos);
    }
    if (m_bUpdating && m_nRunParts > 0)
        ShowRunGuidance();
}

void CTavroUpdateDlg::OnUpdateProgressRange(uint32_t wParam, int64_t lParam)
{
    OnUpdateProgress(0, wParam & 0xFFFF);
    OnUpdateProgress(1, lParam);
}

void CTavroUpdateDlg::DispatchProgress(quint32 message, quint32 wParam, qint64 lParam)
{
    if (message == WM_UPDATE_PROGRESS)
        OnUpdateProgress(wParam, lParam);
    else if (message == WM_UPDATE_PROGRESS_RANGE)
        OnUpdateProgressRange(wParam, lParam);
}

bool CTavroUpdateDlg::Present(const QString& text, const QString& caption, MessageIcon icon, bool question)
{
    // The box is a window of its own: the run's shield over this one does
    // not reach it. The framework's box has no caption: it shows the
    // application's name.
    const QString shownCaption = caption.isEmpty() ? QString::fromUtf8(kApplicationTitle) : caption;
    return m_messagePresenter(text, shownCaption, icon, question);
}

bool CTavroUpdateDlg::PresentFromWorker(const std::string& text, const std::string& caption, MessageIcon icon,
                                        bool question)
{
    if (m_bEnding)
        return false;  // the process is ending: nobody is left to answer
    const QString qtext = FromLocal(text);
    const QString qcaption = FromLocal(caption);
    if (QThread::currentThread() == thread())
        return Present(qtext, qcaption, icon, question);
    bool answer = false;
    // The worker waits here until the user has dismissed the message.
    QMetaObject::invokeMethod(
        this, [&]() { answer = Present(qtext, qcaption, icon, question); }, Qt::BlockingQueuedConnection);
    return answer;
}

void CTavroUpdateDlg::ShowMessage(const std::string& text, const std::string& caption, MessageIcon icon)
{
    PresentFromWorker(text, caption, icon, false);
}

bool CTavroUpdateDlg::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon)
{
    return PresentFromWorker(text, caption, icon, true);
}

void CTavroUpdateDlg::PostProgress(uint32_t message, uint32_t wParam, int64_t lParam)
{
    emit ProgressPosted(message, wParam, lParam);
}

void CTavroUpdateDlg::PartStarting(size_t index, size_t count, const std::string& family, uint64_t)
{
    emit PartPosted(index, count, QString::fromStdString(family));
}

bool CTavroUpdateDlg::IsRunInput(QObject* watched, QEvent* event) const
{
    if (!m_bUpdating || !IsUserInput(event->type()))
        return false;
    // Alt+F4 goes on to the window system, which asks to close: the refusal
    // then says why.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_F4 && key->modifiers().testFlag(Qt::AltModifier))
            return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget && widget->window() == this;
}

bool CTavroUpdateDlg::eventFilter(QObject* watched, QEvent* event)
{
    // During a run the window's controls take no input; its boxes are
    // windows of their own and stay usable.
    if (IsRunInput(watched, event))
        return true;
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this)
        return false;
    switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter starts an update and never closes the window.
        OnUpdate();
        return true;
    case Qt::Key_Escape:
        return true;
    case Qt::Key_F1:
        OnSysCommand(IDM_ABOUTBOX);
        return true;
    default:
        return false;
    }
}

void CTavroUpdateDlg::closeEvent(QCloseEvent* event)
{
    // The worker still uses the temporary files and the instrument: the
    // window stays until the run has ended.
    if (m_bUpdating) {
        event->ignore();
        // Said once, not once per click; not when the process is ending.
        if (!m_bEnding && !m_bExplainingClose) {
            m_bExplainingClose = true;
            Present(LangOr("IDS_CLOSE_WHILE_UPDATING", kCloseWhileUpdating), QStringLiteral("Warning"),
                    MessageIcon::Warning, false);
            m_bExplainingClose = false;
        }
        return;
    }
    RemoveTempDirectory();
    QDialog::closeEvent(event);
}

void CTavroUpdateDlg::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    menu.addAction(QString::fromUtf8(kAboutMenuText), this, [this]() { OnSysCommand(IDM_ABOUTBOX); });
    menu.exec(event->globalPos());
}

bool CTavroUpdateDlg::IsAcceptableDrag(const QMimeData* data) const
{
    return !m_bUpdating && PackageFromDrop(LocalPaths(data)).has_value();
}

void CTavroUpdateDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    // Where the file would go lights up when the window would take it.
    m_editPackagePath->SetDropHighlight(IsAcceptableDrag(event->mimeData()));
}

void CTavroUpdateDlg::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_editPackagePath->SetDropHighlight(false);
    QDialog::dragLeaveEvent(event);
}

void CTavroUpdateDlg::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CTavroUpdateDlg::dropEvent(QDropEvent* event)
{
    m_editPackagePath->SetDropHighlight(false);
    OnDropFiles(LocalPaths(event->mimeData()));
    event->acceptProposedAction();
}

bool CTavroUpdateDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
#ifdef Q_OS_WIN
    // Devices coming and going reach the window through CDeviceMonitor.
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == IDM_ABOUTBOX) {
        OnSysCommand(static_cast<int>(msg->wParam));
        *result = 0;
        return true;
    }
#endif
    return QDialog::nativeEvent(eventType, message, result);
}

} // namespace tavro
