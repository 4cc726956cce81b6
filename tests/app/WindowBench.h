#pragma once
// The bench the window's tests share: a scratch directory with a language
// file of marked texts, packages, and a virtual instrument that can be
// plugged in and out, in virtual time; the window opened on it records the
// boxes it would show instead of showing them.

#include "app/TavroUpdateDlg.h"
#include "controls/ButtonST.h"
#include "controls/MyGroupbox.h"
#include "package/PackageWriter.h"
#include "res/Resources.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "support/Files.h"
#include "support/UsbIdsGuard.h"
#include "usb/CommonUsb.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavro::test {

struct Shown {
    QString text;
    QString caption;
    MessageIcon icon;
};

// Display texts with visible markers.
const char* const kLanguage =
    "[Config]\r\n"
    "IDC_VID=1209\r\n"
    "IDC_PID=7A70\r\n"
    "[StringTable]\r\n"
    "IDS_STRING_CAPTION=Caption from the file\r\n"
    "IDC_STC_GROUP1=Group one\r\n"
    "IDC_STC_GROUP2=Group two\r\n"
    "IDC_STC_PRO_MODEL=Model:\r\n"
    "IDC_STC_VERSTION=Version:\r\n"
    "IDS_ERR_OPEN_FILE_FAILED=<cannot open>\r\n"
    "IDS_ERR_FILE_HDR_CHECKSUM=<bad header>\r\n"
    "IDS_UPDATE_SUCCESSFUL=<done>\r\n"
    "IDS_UPDATE_FAILED=<failed>\r\n"
    "IDS_ERR_DEV_NOT_CONNECT=<absent>\r\n"
    "IDS_ERR_DEV_NOT_CONNECT2=<how to connect>\r\n"
    "IDS_ERR_DEV_BUSY=<busy>\r\n"
    "IDS_ERR_NOT_OPEN_FILE=<open a package>\r\n"
    "IDS_COMMENT_1=<hold >\r\n"
    "IDS_COMMENT_2=<, >\r\n"
    "IDS_COMMENT_3=< and >\r\n"
    "IDS_COMMENT_4=< then power on>\r\n"
    "IDS_COMMENT_5=<ready>\r\n";

const QString kTitle = QString::fromUtf8(kApplicationTitle);

inline QImage FaceOf(int bitmap)
{
    CButtonST button;
    button.SetFaceBitmap(LoadBitmapResource(bitmap));
    return button.FaceImage();
}

// A scratch directory with a language file, packages and a virtual
// instrument that can be plugged in and out.
class Bench {
public:
    Bench() { WriteFile("Eng.ini", kLanguage); }
    ~Bench() { dialog.reset(); }

    // In the platform's own form, as the window shows paths (backslashes on Windows).
    std::string Path(const std::string& name) const
    {
        return QDir::toNativeSeparators(QDir(dir.path()).filePath(QString::fromStdString(name))).toStdString();
    }
    std::string WriteFile(const std::string& name, const std::string& text) const
    {
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    sim::Instrument& Plug(const std::string& serial = "")
    {
        sim::Instrument& instrument = backend.AddInstrument({kDefaultVendorId, kDefaultProductId, serial, 0});
        sim::AddStandardFamilies(instrument);
        return instrument;
    }
    void Unplug() { backend.Unplug(backend.Get()); }

    // A valid one-part A1 package with the given key names, model and version.
    std::string WritePackage(const std::string& name, std::array<std::string, 3> keys = {"A0", "B0", ""},
                             const std::string& model = "TV-100", const std::string& version = "2.1.7")
    {
        PackageContents contents;
        contents.model = model;
        contents.version = version;
        contents.keyNames = keys;
        PackagePart part;
        part.chipTag = "A1";
        const std::string config = "[Chip Info]\nChip Name=virtual block writer\nChip Type=161\nChip Size=512K\n"
                                   "[Transmission Info]\nChip Name=0x0\nData Length=4096\nTime Over=1000\n";
        part.config.assign(config.begin(), config.end());
        part.data.resize(3 * 4096);
        for (size_t i = 0; i < part.data.size(); ++i)
            part.data[i] = static_cast<uint8_t>(i * 7);
        contents.parts.push_back(part);
        std::string error;
        if (!tavro::WritePackage(Path(name), contents, &error))
            qFatal("cannot write a test package: %s", error.c_str());
        return Path(name);
    }

    // A package of the A1, A2 and C1 parts of the demo, with data of these sizes.
    std::string WriteThreePartPackage(const std::string& name, std::array<size_t, 3> sizes)
    {
        PackageContents contents;
        contents.model = "TV-300";
        contents.version = "3.0.0";
        contents.keyNames = {"A0", "B0", ""};
        const char* const tags[] = {"A1", "A2", "C1"};
        for (size_t k = 0; k < 3; ++k) {
            const std::string tag = tags[k];
            contents.parts.push_back(
                {tag, test::ReadFileBytes(std::filesystem::path(TAVRO_EXAMPLES_DIR) / "demo" / (tag + ".ini")),
                 test::Pattern(sizes[k], static_cast<uint8_t>(k + 1)), {}, {}});
        }
        std::string error;
        if (!tavro::WritePackage(Path(name), contents, &error))
            qFatal("cannot write a test package: %s", error.c_str());
        return Path(name);
    }

    CTavroUpdateDlg& Open(const std::string& language = "Eng.ini")
    {
        dialog = std::make_unique<CTavroUpdateDlg>(view ? *view : backend, clock, Path(language));
        dialog->SetMessagePresenter([this](const QString& text, const QString& caption, MessageIcon icon, bool) {
            shown.push_back({text, caption, icon});
            if (onMessage)
                onMessage();
            return false;
        });
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("window did not become active");
        return *dialog;
    }

    // Starts an update and waits until the window is back to idle.
    int RunToEnd()
    {
        QSignalSpy finished(dialog.get(), &CTavroUpdateDlg::RunFinished);
        dialog->OnUpdate();
        if (!dialog->IsUpdating())
            return -1;
        if (!finished.wait(60000))
            qFatal("the run did not end");
        return finished.front().front().toInt();
    }

    void Drop(const std::vector<std::string>& names)
    {
        QMimeData data;
        QList<QUrl> urls;
        for (const std::string& n : names)
            urls.push_back(QUrl::fromLocalFile(QString::fromStdString(Path(n))));
        data.setUrls(urls);
        // Over the path field: a drop anywhere in the window counts.
        const QPoint at = dialog->Control(IDC_EDIT_PACKAGE_PATH)->geometry().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog->childAt(at), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog->childAt(at), &drop);
    }

    test::UsbIdsGuard usbIds;  // the window applies the language file's ids
    QTemporaryDir dir;
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    HidBackend* view = nullptr;  // what the window is given instead of `backend`, when set
    std::unique_ptr<CTavroUpdateDlg> dialog;
    std::vector<Shown> shown;
    std::function<void()> onMessage;
};

inline QString TextOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* group = qobject_cast<CMyGroupbox*>(widget))
        return group->GetWindowText();
    return {};
}

} // namespace tavro::test
