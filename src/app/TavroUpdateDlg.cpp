#include "app/TavroUpdateDlg.h"

#include "app/AboutDlg.h"
#include "app/DialogTemplate.h"
#include "app/DropRules.h"
#include "common/Paths.h"
#include "controls/ButtonST.h"
#include "controls/MyGroupbox.h"
#include "controls/SlideEdit.h"
#include "res/Resources.h"
#include "update/Guidance.h"
#include "update/StopGate.h"
#include "update/UsbIds.h"
#include "usb/CommonUsb.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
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
        CAboutDlg about(m_configIcon, this);
        about.exec();
    };
    connect(this, &CTavroUpdateDlg::ProgressPosted, this, &CTavroUpdateDlg::DispatchProgress, Qt::QueuedConnection);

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
        const QString text = t.text ? QString::fromUtf8(t.text) : QString();
        QWidget* widget = nullptr;
        switch (t.kind) {
        case ControlKind::GroupBox: {
            auto* group = new CMyGroupbox(this);
            group->SetWindowText(text);
            (t.id == IDC_GROUP_STEP1 ? m_groupStep1 : m_groupStep2) = group;
            widget = group;
            break;
        }
        case ControlKind::Progress:
            m_progress = new QProgressBar(this);
            m_progress->setTextVisible(false);
            m_progress->setRange(0, m_nProgressMax);
            m_progress->setValue(0);
            m_progress->hide();
            widget = m_progress;
            break;
        case ControlKind::PictureButton: {
            auto* button = new CButtonST(this);
            if (t.id == IDC_BTN_UPDATE) {
                m_btnUpdate = button;
                connect(button, &CButtonST::clicked, this, &CTavroUpdateDlg::OnUpdate);
            } else {
                m_btnBrowse = button;
                connect(button, &CButtonST::clicked, this, &CTavroUpdateDlg::OnBrowse);
            }
            widget = button;
            break;
        }
        case ControlKind::SlideEdit:
            m_editPackagePath = new CSlideEdit(this);
            m_editPackagePath->setReadOnly(true);
            widget = m_editPackagePath;
            break;
        case ControlKind::Edit: {
            auto* edit = new QLineEdit(this);
            edit->setReadOnly(true);
            (t.id == IDC_EDIT_PRODUCT_MODEL ? m_editProductModel : m_editSoftwareVersion) = edit;
            widget = edit;
            break;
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
            widget = label;
            break;
        }
        case ControlKind::Icon:
        case ControlKind::PushButton:
            break;
        }
        if (!widget)
            continue;
        widget->setGeometry(DialogUnitsToPixels(t.units, base));
        widget->setProperty("controlId", t.id);
        // Files are dropped on the window, wherever they land in it.
        widget->setAcceptDrops(false);
        m_controls[t.id] = widget;
    }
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
    m_btnBrowse->SetFaceBitmap(LoadBitmapResource(IDB_BROWSE));
    for (CButtonST* button : {m_btnBrowse, m_btnUpdate}) {
        button->SetTransparent();
        button->SetFrame(false);
        button->SetHoverCursor(hand);
    }

    // The first check runs with the built-in USB ids; at start-up an attached
    // instrument shows the active picture even before a package is open.
    m_bDevicePresent = CheckDevice();
    m_btnUpdate->SetFaceBitmap(LoadBitmapResource(m_bDevicePresent ? IDB_UPDATE : IDB_UPDATE_GREY));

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

void CTavroUpdateDlg::ApplyLanguageTexts()
{
    setWindowTitle(Lang("IDS_STRING_CAPTION"));
    m_groupStep1->SetWindowText(Lang("IDC_STC_GROUP1"));
    m_groupStep2->SetWindowText(Lang("IDC_STC_GROUP2"));
    m_stcProductModel->setText(Lang("IDC_STC_PRO_MODEL"));
    m_stcSoftwareVersion->setText(Lang("IDC_STC_VERSTION"));
}

void CTavroUpdateDlg::ApplyLanguageConfig()
{
    // A relative icon path is taken from the current directory, as the
    // platform's own loader does.
    m_configIcon = QIcon();
    const QString iconFile = FromLocal(m_langIni.ReadValue("Config", "IDC_ICON"));
    if (!iconFile.isEmpty()) {
        QImageReader reader(iconFile);
        do {
            const QImage image = reader.read();
            if (!image.isNull())
                m_configIcon.addPixmap(QPixmap::fromImage(image));
        } while (reader.jumpToNextImage());
    }
    // The configured icon is the small one; the large sizes stay the program's.
    if (!m_configIcon.isNull()) {
        QIcon window = m_configIcon;
        for (int size : AppIconSizes())
            if (size > 16)
                window.addPixmap(m_hIcon.pixmap(size, size));
        setWindowIcon(window);
    }

    // A refused id keeps the built-in one; the error box waits until the
    // window is up.
    const UsbIdsReading ids = ReadUsbIds(m_langIni);
    ApplyUsbIds(ids.ids);
    if (!ids.problem.empty()) {
        const QString problem = FromLocal(ids.problem);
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
    m_editPackagePath->setText(QFile::decodeName(QByteArray::fromStdString(m_package.m_strPackagePath)));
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
        error = ReadPackage(path, m_package);
    } catch (const std::exception&) {
        // A read error of the file system: the package cannot be opened.
        error = PackageError{"IDS_ERR_OPEN_FILE_FAILED", path};
    }
    if (error) {
        Present(QStringLiteral("\n") + Lang(error->key) + FromLocal(error->detail), QStringLiteral("Error"),
                MessageIcon::None, false);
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
    m_btnUpdate->SetFaceBitmap(LoadBitmapResource(ready ? IDB_UPDATE : IDB_UPDATE_GREY));
    m_bDevicePresent = present;
    ShowGuidance(present);
    return present;
}

void CTavroUpdateDlg::ShowGuidance(bool present)
{
    m_strGuidance =
        ComposeGuidance(present, IsPackageOpen(m_package.m_strPackagePath), m_package.m_strKeyName, m_langIni);
    m_stcGuidance->setText(FromLocal(m_strGuidance));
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
    OnUpdateProgress(1, 0);
    m_btnUpdate->show();
    m_progress->hide();
    m_bUpdating = false;
    EndWait();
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
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Clicks inside the window reach none of its controls during a run.
    grabMouse();
}

void CTavroUpdateDlg::EndWait()
{
    if (!m_bWaiting)
        return;
    m_bWaiting = false;
    releaseMouse();
    QApplication::restoreOverrideCursor();
}

void CTavroUpdateDlg::OnUpdateProgress(uint32_t wParam, int64_t lParam)
{
    if (wParam == 0) {
        m_nProgressMax = static_cast<int>(static_cast<uint64_t>(lParam) & 0xFFFF);
        // A range of 0 to 0 would turn the bar into a busy indicator; an
        // empty bar is what it means.
        m_progress->setRange(0, std::max(m_nProgressMax, 1));
        m_progress->setValue(0);
    } else {
        m_progress->setValue(static_cast<int>(std::clamp<int64_t>(lParam, 0, m_nProgressMax)));
    }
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
    // The user must be able to reach the message box: lift the run's wait
    // cursor and mouse capture while it is shown.
    const bool waiting = m_bWaiting;
    EndWait();
    const QString shownCaption = caption.isEmpty() ? QGuiApplication::applicationDisplayName() : caption;
    const bool answer = m_messagePresenter(text, shownCaption, icon, question);
    if (waiting && m_bUpdating)
        BeginWait();
    return answer;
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

bool CTavroUpdateDlg::eventFilter(QObject* watched, QEvent* event)
{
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

void CTavroUpdateDlg::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CTavroUpdateDlg::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void CTavroUpdateDlg::dropEvent(QDropEvent* event)
{
    std::vector<std::string> paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.push_back(PathToLocal(url.toLocalFile()));
    OnDropFiles(paths);
    event->acceptProposedAction();
}

bool CTavroUpdateDlg::nativeEvent(const QByteArray& eventType, void* message, qintptr* result)
{
#ifdef Q_OS_WIN
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message == WM_DEVICECHANGE) {
        OnDeviceChange();
    } else if (msg->message == WM_SYSCOMMAND && (msg->wParam & 0xFFF0) == IDM_ABOUTBOX) {
        OnSysCommand(static_cast<int>(msg->wParam));
        *result = 0;
        return true;
    }
#endif
    return QDialog::nativeEvent(eventType, message, result);
}

} // namespace tavro
