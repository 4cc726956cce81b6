// The main window against the in-process virtual instrument, in the offscreen
// platform: language texts, drops, keys, guidance, progress and the states of
// a whole run. Runs use a virtual clock, so the protocol's waits cost nothing.

#include "app/AboutDlg.h"
#include "app/DeviceMonitor.h"
#include "app/DialogTemplate.h"
#include "app/DropRules.h"
#include "app/TavroUpdateApp.h"
#include "app/TavroUpdateDlg.h"
#include "common/Paths.h"
#include "controls/ButtonST.h"
#include "controls/MyGroupbox.h"
#include "package/PackageWriter.h"
#include "res/Resources.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "support/UsbIdsGuard.h"
#include "update/StopGate.h"
#include "usb/ChosenBackend.h"
#include "usb/CommonUsb.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace tavro;

namespace {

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
    "IDS_ERR_NOT_OPEN_FILE=<open a package>\r\n"
    "IDS_COMMENT_1=<hold >\r\n"
    "IDS_COMMENT_2=<, >\r\n"
    "IDS_COMMENT_3=< and >\r\n"
    "IDS_COMMENT_4=< then power on>\r\n"
    "IDS_COMMENT_5=<ready>\r\n";

QImage FaceOf(int bitmap)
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

    std::string Path(const std::string& name) const { return QDir(dir.path()).filePath(QString::fromStdString(name)).toStdString(); }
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

    // A valid one-part A1 package with the given key names.
    std::string WritePackage(const std::string& name, std::array<std::string, 3> keys = {"A0", "B0", ""})
    {
        PackageContents contents;
        contents.model = "TV-100";
        contents.version = "2.1.7";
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

QString TextOf(QWidget* widget)
{
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* group = qobject_cast<CMyGroupbox*>(widget))
        return group->GetWindowText();
    return {};
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void controlsFollowTheTemplate();

    void languageTexts_data();
    void languageTexts();
    void usbIdsFromConfig_data();
    void usbIdsFromConfig();
    void configIcon_data();
    void configIcon();

    void startupWithInstrumentShowsActiveImage();
    void chosenAmongSeveral();
    void guidance_data();
    void guidance();
    void rejectedPackageLeavesWindowAsItWas();
    void browse();

    void drops_data();
    void drops();
    void dropRules_data();
    void dropRules();

    void keys_data();
    void keys();

    void progress_data();
    void progress();

    void wholeRun();
    void failedRunReturnsToIdle();
    void whileRunningTheWindowKeepsOut();
    void closeRemovesTemporaryFiles();
    void terminationStopsTheRunAndCloses();

    void aboutBox();
    void languageFileLocation_data();
    void languageFileLocation();
    void pollingSeesDevicesComeAndGo();
};

void WindowTest::controlsFollowTheTemplate()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    const DialogBaseUnits base = BaseUnitsOf(dlg.font());
    QCOMPARE(dlg.size(), DialogUnitsToPixels(MainDialogTemplate().units, base));
    for (const ControlTemplate& t : MainDialogTemplate().controls) {
        QWidget* control = dlg.Control(t.id);
        QVERIFY2(control, qPrintable(QString::number(t.id)));
        QCOMPARE(control->geometry(), DialogUnitsToPixels(t.units, base));
    }
    // Ready: Update visible, bar hidden, empty fields, frames with radius 10.
    QVERIFY(dlg.Control(IDC_BTN_UPDATE)->isVisible());
    QVERIFY(!dlg.Control(IDC_PROGRESS)->isVisible());
    QVERIFY(TextOf(dlg.Control(IDC_EDIT_PACKAGE_PATH)).isEmpty());
    QCOMPARE(dlg.GroupStep1()->m_nRadius, 10);
    QCOMPARE(dlg.GroupStep2()->m_nRadius, 10);
}

void WindowTest::languageTexts_data()
{
    QTest::addColumn<QString>("file");  // empty: no file at all
    QTest::addColumn<QStringList>("texts");  // caption, group 1, group 2, model label, version label

    QTest::newRow("every key") << QString(kLanguage)
                               << QStringList{"Caption from the file", "Group one", "Group two", "Model:", "Version:"};
    QTest::newRow("no [StringTable]") << QString("[Config]\nIDC_VID=1209\n")
                                      << QStringList{"", "", "", "", ""};
    QTest::newRow("no file") << QString() << QStringList{"", "", "", "", ""};
    QTest::newRow("version key spelled VERSION")
        << QString("[StringTable]\nIDS_STRING_CAPTION=C\nIDC_STC_VERSION=Version:\nIDC_STC_PRO_MODEL=Two\\nlines\n")
        << QStringList{"C", "", "", "Two\nlines", ""};
}

void WindowTest::languageTexts()
{
    QFETCH(QString, file);
    QFETCH(QStringList, texts);
    Bench bench;
    if (!file.isEmpty())
        bench.WriteFile("test.ini", file.toStdString());
    CTavroUpdateDlg& dlg = bench.Open("test.ini");
    QCOMPARE(dlg.windowTitle(), texts[0]);
    QCOMPARE(TextOf(dlg.Control(IDC_GROUP_STEP1)), texts[1]);
    QCOMPARE(TextOf(dlg.Control(IDC_GROUP_STEP2)), texts[2]);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_PRODUCT_MODEL)), texts[3]);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_SOFTWARE_VERSION)), texts[4]);
}

void WindowTest::usbIdsFromConfig_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<uint>("expected");
    QTest::addColumn<bool>("refused");  // an error box names the value
    QTest::newRow("plain hex") << "0A1B" << 0x0A1Bu << false;
    QTest::newRow("0x prefix, lower case") << "0x0a1b" << 0x0A1Bu << false;
    QTest::newRow("empty keeps the built-in id") << "" << 0x1209u << false;
    QTest::newRow("not hexadecimal") << "12G4" << 0x1209u << true;
    QTest::newRow("more than 16 bits") << "11209" << 0x1209u << true;
}

void WindowTest::usbIdsFromConfig()
{
    QFETCH(QString, vid);
    QFETCH(uint, expected);
    QFETCH(bool, refused);
    Bench bench;
    const std::string file =
        bench.WriteFile("ids.ini", "[Config]\nIDC_VID=" + vid.toStdString() + "\nIDC_PID=0C0D\n");
    bench.Open("ids.ini");
    QCoreApplication::processEvents();
    QCOMPARE(g_usbVendorId, expected);
    QCOMPARE(g_usbProductId, 0x0C0Du);
    QCOMPARE(bench.shown.size(), size_t(refused ? 1 : 0));
    if (refused) {
        QCOMPARE(bench.shown[0].text, "IDC_VID=" + vid + " in " + QString::fromStdString(file) +
                                          " is not a 16-bit hexadecimal USB id");
        QCOMPARE(bench.shown[0].caption, QString("Error"));
        QCOMPARE(bench.shown[0].icon, MessageIcon::Error);
    }
}

void WindowTest::configIcon_data()
{
    QTest::addColumn<QString>("value");      // IDC_ICON; %1 stands for the scratch directory
    QTest::addColumn<bool>("cwdIsScratch");  // run with the scratch directory as current directory
    QTest::addColumn<bool>("loaded");
    QTest::newRow("absolute path") << "%1/icon.png" << false << true;
    QTest::newRow("relative, from its directory") << "icon.png" << true << true;
    QTest::newRow("relative, from elsewhere") << "icon.png" << false << false;
    QTest::newRow("missing file") << "%1/none.png" << false << false;
    QTest::newRow("not an icon") << "%1/Eng.ini" << false << false;
    QTest::newRow("no key") << "" << false << false;
}

void WindowTest::configIcon()
{
    QFETCH(QString, value);
    QFETCH(bool, cwdIsScratch);
    QFETCH(bool, loaded);
    Bench bench;
    DrawAppIcon(32).save(QString::fromStdString(bench.Path("icon.png")));
    const std::string key = value.isEmpty() ? "" : "IDC_ICON=" + QString(value).replace("%1", bench.dir.path()).toStdString() + "\n";
    bench.WriteFile("icon.ini", "[Config]\n" + key);
    const QString before = QDir::currentPath();
    QDir::setCurrent(cwdIsScratch ? bench.dir.path() : QDir::tempPath());
    CTavroUpdateDlg& dlg = bench.Open("icon.ini");
    QDir::setCurrent(before);
    QCOMPARE(!dlg.ConfigIcon().isNull(), loaded);

    // The About box shows it, or nothing.
    CAboutDlg about(dlg.ConfigIcon());
    auto* icon = qobject_cast<QLabel*>(about.Control(IDC_ABOUT_ICON));
    QVERIFY(icon);
    QCOMPARE(!icon->pixmap().isNull(), loaded);
}

void WindowTest::startupWithInstrumentShowsActiveImage()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.IsDevicePresent());
    QCOMPARE(dlg.UpdateButton()->FaceImage(), FaceOf(IDB_UPDATE));
    QCOMPARE(dlg.Guidance(), std::string("<open a package>"));
    // The next check applies the rule: no package, the grey picture.
    dlg.OnDeviceChange();
    QCOMPARE(dlg.UpdateButton()->FaceImage(), FaceOf(IDB_UPDATE_GREY));
}

// --serial: of two attached instruments the window sees and updates the chosen one.
void WindowTest::chosenAmongSeveral()
{
    Bench bench;
    sim::Instrument& first = bench.Plug("SIM0001");
    sim::Instrument& second = bench.Plug("SIM0002");
    QVERIFY(!bench.Open().IsDevicePresent());  // two alike: never guessed between

    ChosenBackend chosen(bench.backend, {"SIM0002", ""});
    bench.view = &chosen;
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.IsDevicePresent());
    QVERIFY(dlg.OpenPackage(bench.WritePackage("chosen.DAT")));
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QCOMPARE(second.StatusesReceived(), std::vector<uint8_t>{0x00});
    QVERIFY(first.StatusesReceived().empty());
}

void WindowTest::guidance_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("openPackage");
    QTest::addColumn<bool>("deletePackage");
    QTest::addColumn<QString>("guidance");
    QTest::addColumn<int>("picture");

    QTest::newRow("absent, no package") << false << false << false << "<absent><how to connect>" << IDB_UPDATE_GREY;
    QTest::newRow("absent, package") << false << true << false << "<absent><hold >A0< and >B0< then power on>"
                                     << IDB_UPDATE_GREY;
    QTest::newRow("attached, no package") << true << false << false << "<open a package>" << IDB_UPDATE_GREY;
    QTest::newRow("attached, package") << true << true << false << "<ready>" << IDB_UPDATE;
    QTest::newRow("attached, package deleted since") << true << true << true << "<open a package>" << IDB_UPDATE_GREY;
}

void WindowTest::guidance()
{
    QFETCH(bool, attached);
    QFETCH(bool, openPackage);
    QFETCH(bool, deletePackage);
    QFETCH(QString, guidance);
    QFETCH(int, picture);

    // After a package opens (or not), the device changes to the row's state.
    Bench bench;
    if (!attached)
        bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    if (openPackage)
        QVERIFY(dlg.OpenPackage(bench.WritePackage("p.DAT")));
    if (attached)
        bench.Plug();
    else
        bench.Unplug();
    if (deletePackage)
        std::filesystem::remove(bench.Path("p.DAT"));
    dlg.OnDeviceChange();

    QCOMPARE(dlg.IsDevicePresent(), attached);
    QCOMPARE(QString::fromStdString(dlg.Guidance()), guidance);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_GUIDANCE)), guidance);
    QCOMPARE(dlg.UpdateButton()->FaceImage(), FaceOf(picture));

    // And the same after opening the package with the device already so.
    if (openPackage && !deletePackage) {
        QVERIFY(dlg.OpenPackage(bench.WritePackage("q.DAT")));
        QCOMPARE(QString::fromStdString(dlg.Guidance()), guidance);
        QCOMPARE(dlg.UpdateButton()->FaceImage(), FaceOf(picture));
    }
}

void WindowTest::rejectedPackageLeavesWindowAsItWas()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    const std::string good = bench.WritePackage("good.DAT", {"X1", "", ""});
    QVERIFY(dlg.OpenPackage(good));
    const std::string guidance = dlg.Guidance();

    const std::string bad = bench.WriteFile("bad.DAT", std::string(600, 'x'));
    QVERIFY(!dlg.OpenPackage(bad));
    const std::string missing = bench.Path("missing.DAT");
    QVERIFY(!dlg.OpenPackage(missing));

    QCOMPARE(bench.shown.size(), size_t{2});
    QCOMPARE(bench.shown[0].text, QString("\n<bad header>"));
    QCOMPARE(bench.shown[1].text, QString("\n<cannot open>") + QString::fromStdString(missing));
    for (const Shown& s : bench.shown) {
        QCOMPARE(s.caption, QString("Error"));
        QCOMPARE(s.icon, MessageIcon::None);
    }
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_PACKAGE_PATH)), QString::fromStdString(good));
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_PRODUCT_MODEL)), QString("TV-100"));
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_SOFTWARE_VERSION)), QString("2.1.7"));
    QCOMPARE(dlg.Package().m_strPackagePath, good);
    QCOMPARE(dlg.Package().m_strChipTag[0], std::string("A1"));
    QCOMPARE(dlg.Guidance(), guidance);
}

void WindowTest::browse()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    const std::string package = bench.WritePackage("b.DAT");
    QString answer;
    dlg.SetBrowsePresenter([&answer]() { return answer; });
    dlg.OnBrowse();  // cancelled
    QVERIFY(dlg.Package().m_strPackagePath.empty());
    answer = QString::fromStdString(package);
    dlg.OnBrowse();
    QCOMPARE(dlg.Package().m_strPackagePath, package);
    QVERIFY(bench.shown.empty());
}

void WindowTest::drops_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("opened");  // empty: nothing opened

    QTest::newRow("a .DAT file") << QStringList{"p.DAT"} << "p.DAT";
    QTest::newRow("lower-case extension") << QStringList{"p.dat"} << "p.dat";
    QTest::newRow("a file named DAT, judged by content") << QStringList{"DAT"} << "DAT";
    QTest::newRow("directory, a.txt, b.DAT: a.txt taken and ignored")
        << QStringList{"dir", "a.txt", "b.DAT"} << "";
    QTest::newRow("directories then a package") << QStringList{"dir", "dir2", "b.DAT"} << "b.DAT";
    QTest::newRow("only directories") << QStringList{"dir"} << "";
    QTest::newRow("no extension") << QStringList{"package"} << "";
}

void WindowTest::drops()
{
    QFETCH(QStringList, items);
    QFETCH(QString, opened);
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    std::vector<std::string> names;
    for (const QString& item : items) {
        const std::string name = item.toStdString();
        if (name.rfind("dir", 0) == 0)
            std::filesystem::create_directory(bench.Path(name));
        else if (name == "a.txt")
            bench.WriteFile(name, "text");
        else
            bench.WritePackage(name);
        names.push_back(name);
    }
    bench.Drop(names);
    QCOMPARE(QString::fromStdString(dlg.Package().m_strPackagePath),
             opened.isEmpty() ? QString() : QString::fromStdString(bench.Path(opened.toStdString())));
    QVERIFY(bench.shown.empty());
}

void WindowTest::dropRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    QTest::newRow("slash") << "/a/b.c/pkg.DAT" << "pkg" << "DAT";
    QTest::newRow("backslash only") << "C:\\dir\\pkg.DAT" << "pkg" << "DAT";
    QTest::newRow("slash wins over backslash") << "a\\b/c.d" << "c" << "d";
    QTest::newRow("no dot") << "/x/DAT" << "DAT" << "DAT";
    QTest::newRow("last dot") << "v1.2.dat" << "v1.2" << "dat";
    QTest::newRow("trailing dot") << "x." << "x" << "";
}

void WindowTest::dropRules()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    const SplitName split = SplitFileName(path.toStdString());
    QCOMPARE(QString::fromStdString(split.name), name);
    QCOMPARE(QString::fromStdString(split.extension), extension);
}

void WindowTest::keys_data()
{
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("package");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("starts");

    QTest::newRow("Enter, nothing loaded") << true << false << int(Qt::Key_Return) << false;
    QTest::newRow("Enter, no instrument") << false << true << int(Qt::Key_Return) << false;
    QTest::newRow("Enter, ready") << true << true << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter, ready") << true << true << int(Qt::Key_Enter) << true;
    QTest::newRow("Escape") << true << true << int(Qt::Key_Escape) << false;
}

void WindowTest::keys()
{
    QFETCH(bool, attached);
    QFETCH(bool, package);
    QFETCH(int, key);
    QFETCH(bool, starts);
    Bench bench;
    if (attached)
        bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    if (package)
        QVERIFY(dlg.OpenPackage(bench.WritePackage("k.DAT")));
    QSignalSpy finished(&dlg, &CTavroUpdateDlg::RunFinished);

    // Pressed in the path field and on the dialog itself: the same.
    dlg.Control(IDC_EDIT_PACKAGE_PATH)->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key(key));
    QCOMPARE(dlg.IsUpdating(), starts);
    if (starts)
        QVERIFY(finished.wait(60000));
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.result(), 0);
}

void WindowTest::progress_data()
{
    QTest::addColumn<uint>("message");
    QTest::addColumn<uint>("wParam");
    QTest::addColumn<qlonglong>("lParam");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("value");

    // The bar starts at range 0 to 300, position 30.
    QTest::newRow("range") << WM_UPDATE_PROGRESS << 0u << 120ll << 120 << 0;
    QTest::newRow("range keeps the low 16 bits") << WM_UPDATE_PROGRESS << 0u << (65536ll + 10) << 10 << 0;
    QTest::newRow("position") << WM_UPDATE_PROGRESS << 1u << 45ll << 300 << 45;
    QTest::newRow("any non-zero wParam is a position") << WM_UPDATE_PROGRESS << 7u << 299ll << 300 << 299;
    QTest::newRow("position past the end stops at the end") << WM_UPDATE_PROGRESS << 1u << 1000ll << 300 << 300;
    QTest::newRow("range and position") << WM_UPDATE_PROGRESS_RANGE << 10u << 3ll << 10 << 3;
    QTest::newRow("range and position, 16 bits") << WM_UPDATE_PROGRESS_RANGE << (65536u + 20) << 5ll << 20 << 5;
    QTest::newRow("unknown message") << 0x0400u << 1u << 5ll << 300 << 30;
}

void WindowTest::progress()
{
    QFETCH(uint, message);
    QFETCH(uint, wParam);
    QFETCH(qlonglong, lParam);
    QFETCH(int, maximum);
    QFETCH(int, value);
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    dlg.OnUpdateProgress(0, 300);
    dlg.OnUpdateProgress(1, 30);

    // Posted as the worker posts: through the queued signal.
    QSignalSpy posted(&dlg, &CTavroUpdateDlg::ProgressPosted);
    dlg.PostProgress(message, wParam, lParam);
    QCOMPARE(posted.count(), 1);
    QCOMPARE(dlg.ProgressBar()->value(), 30);  // not before the UI thread's turn
    QCoreApplication::processEvents();
    QCOMPARE(dlg.ProgressBar()->maximum(), maximum);
    QCOMPARE(dlg.ProgressBar()->value(), value);
}

void WindowTest::wholeRun()
{
    Bench bench;
    sim::Instrument& instrument = bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.OpenPackage(bench.WritePackage("run.DAT")));

    // What the window looks like while the worker programs the instrument...
    struct Seen {
        bool updating, barVisible, buttonVisible, grabbed, waitCursor;
    };
    std::vector<Seen> duringProgress;
    connect(&dlg, &CTavroUpdateDlg::ProgressPosted, &dlg, [&]() {
        const QCursor* cursor = QApplication::overrideCursor();
        duringProgress.push_back({dlg.IsUpdating(), dlg.ProgressBar()->isVisible(), dlg.UpdateButton()->isVisible(),
                                  QWidget::mouseGrabber() == &dlg, cursor && cursor->shape() == Qt::WaitCursor});
    }, Qt::QueuedConnection);
    // ...and while it shows a message: the user can reach the box.
    std::vector<Seen> duringMessage;
    bench.onMessage = [&]() {
        duringMessage.push_back({dlg.IsUpdating(), dlg.ProgressBar()->isVisible(), dlg.UpdateButton()->isVisible(),
                                 QWidget::mouseGrabber() != nullptr, QApplication::overrideCursor() != nullptr});
    };

    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));

    QVERIFY(!duringProgress.empty());
    for (const Seen& s : duringProgress) {
        QVERIFY(s.updating && s.barVisible && !s.buttonVisible);
        QVERIFY(s.grabbed && s.waitCursor);
    }
    QCOMPARE(duringMessage.size(), size_t{1});
    QVERIFY(duringMessage[0].updating && duringMessage[0].barVisible);
    QVERIFY(!duringMessage[0].grabbed && !duringMessage[0].waitCursor);
    QCOMPARE(bench.shown.back().text, QString("<done>"));
    QCOMPARE(bench.shown.back().caption, QString("Success"));
    QCOMPARE(bench.shown.back().icon, MessageIcon::Information);
    QCOMPARE(instrument.StatusesReceived(), std::vector<uint8_t>{0x00});

    // Package loaded again: idle window, cursor and mouse given back.
    QVERIFY(!dlg.IsUpdating());
    QVERIFY(dlg.UpdateButton()->isVisible());
    QVERIFY(!dlg.ProgressBar()->isVisible());
    QCOMPARE(dlg.ProgressBar()->value(), 0);
    QVERIFY(QWidget::mouseGrabber() == nullptr);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(dlg.Package().m_strProductModel, std::string("TV-100"));
}

void WindowTest::failedRunReturnsToIdle()
{
    Bench bench;
    sim::Instrument& instrument = bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.OpenPackage(bench.WritePackage("fail.DAT")));
    instrument.Faults().faults.push_back({"handshake", 1, 0, sim::FaultAction::DropReply});

    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Failed));
    QCOMPARE(bench.shown.back().text, QString("<failed>"));
    QCOMPARE(bench.shown.back().caption, QString("Error"));
    QVERIFY(!dlg.IsUpdating());
    QVERIFY(dlg.UpdateButton()->isVisible());
    QVERIFY(!dlg.ProgressBar()->isVisible());
    QVERIFY(QWidget::mouseGrabber() == nullptr);
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

void WindowTest::whileRunningTheWindowKeepsOut()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    const std::string package = bench.WritePackage("run.DAT");
    QVERIFY(dlg.OpenPackage(package));
    bench.WritePackage("other.DAT", {"Z9", "", ""});
    const std::string guidance = dlg.Guidance();

    // At the outcome box the run is still on: everything the user tries now is refused.
    bool tried = false;
    bench.onMessage = [&]() {
        if (tried || !dlg.IsUpdating())
            return;
        tried = true;
        QTest::keyClick(&dlg, Qt::Key_Return);
        bench.Drop({"other.DAT"});
        QString answer = QString::fromStdString(bench.Path("other.DAT"));
        dlg.SetBrowsePresenter([answer]() { return answer; });
        dlg.OnBrowse();
        bench.Unplug();
        dlg.OnDeviceChange();
        QVERIFY(!dlg.close());
    };
    QSignalSpy finished(&dlg, &CTavroUpdateDlg::RunFinished);
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QVERIFY(tried);
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);  // no second run
    QVERIFY(dlg.isVisible());
    QCOMPARE(dlg.Package().m_strPackagePath, package);
    QCOMPARE(dlg.Guidance(), guidance);  // no presence check during the run
    QVERIFY(dlg.IsDevicePresent());
}

void WindowTest::terminationStopsTheRunAndCloses()
{
    Bench bench;
    sim::Instrument& instrument = bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.OpenPackage(bench.WritePackage("stop.DAT")));
    // The first box of the run comes while the part's handshake fails; the
    // request to end arrives while the worker waits on it.
    instrument.Faults().faults.push_back({"handshake", 1, 0, sim::FaultAction::DropReply});
    bench.onMessage = [&]() {
        if (bench.shown.size() == 1)
            dlg.OnTerminationRequested();
    };
    const int outcome = bench.RunToEnd();
    const std::string temp = GetTempDirectory();
    QCOMPARE(outcome, int(RunOutcome::Interrupted));
    QCOMPARE(bench.shown.size(), size_t{1});  // nothing more is shown once the process ends
    QCOMPARE(instrument.StatusesReceived(), std::vector<uint8_t>{0x01});
    QCOMPARE(dlg.result(), kExitInterrupted);
    QVERIFY(!dlg.isVisible());
    QVERIFY(!std::filesystem::exists(temp + "TEMP.BIN"));

    // Without a run the window just closes.
    Bench idle;
    CTavroUpdateDlg& other = idle.Open();
    other.OnTerminationRequested();
    QVERIFY(!other.isVisible());
    QCOMPARE(other.result(), 0);
}

void WindowTest::closeRemovesTemporaryFiles()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    const std::filesystem::path temp = GetTempDirectory();
    std::ofstream(temp / "TEMP.INI") << "x";
    std::ofstream(temp / "TEMP.BIN") << "y";
    QVERIFY(dlg.close());
    QVERIFY(!std::filesystem::exists(temp / "TEMP.INI"));
    QVERIFY(!std::filesystem::exists(temp / "TEMP.BIN"));
}

void WindowTest::aboutBox()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    int shown = 0;
    dlg.SetAboutPresenter([&shown]() { ++shown; });
    QTest::keyClick(&dlg, Qt::Key_F1);
    dlg.OnSysCommand(IDM_ABOUTBOX | 0x3);  // the low four bits do not count
    dlg.OnSysCommand(0xF060);              // another system command
    QCOMPARE(shown, 2);

    CAboutDlg about(QIcon{});
    const DialogBaseUnits base = BaseUnitsOf(about.font());
    QCOMPARE(about.size(), DialogUnitsToPixels(AboutDialogTemplate().units, base));
    QCOMPARE(about.windowTitle(), QString());
    QCOMPARE(TextOf(about.Control(IDC_ABOUT_VERSION)), QString("Version 1.0.0"));
    QVERIFY(about.Control(IDC_ABOUT_OK));
}

void WindowTest::languageFileLocation_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("found");
    QTest::newRow("beside the executable") << true << true << "app";
    QTest::newRow("installed only") << false << true << "share";
    QTest::newRow("neither") << false << false << "app";
}

void WindowTest::languageFileLocation()
{
    QFETCH(bool, beside);
    QFETCH(bool, installed);
    QFETCH(QString, found);
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    for (auto [place, present] : {std::pair{"app", beside}, std::pair{"share", installed}}) {
        std::filesystem::create_directories(root / place / "Language");
        if (present)
            std::ofstream(root / place / "Language" / "Eng.ini") << "[StringTable]\n";
    }
    QCOMPARE(FindLanguageFile(root / "app", root / "share"), root / found.toStdString() / "Language" / "Eng.ini");
}

void WindowTest::pollingSeesDevicesComeAndGo()
{
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    bool busy = false;
    CDeviceMonitor monitor(backend, CDeviceMonitor::Mode::Polling, [&busy]() { return busy; });
    QCOMPARE(monitor.ActiveMode(), CDeviceMonitor::Mode::Polling);
    QSignalSpy changed(&monitor, &CDeviceMonitor::DeviceChanged);

    monitor.Poll();
    QCOMPARE(changed.count(), 0);
    sim::Instrument& instrument = backend.AddInstrument({kDefaultVendorId, kDefaultProductId, "", 0});
    busy = true;  // a run holds the instrument: the backend is left alone
    monitor.Poll();
    QCOMPARE(changed.count(), 0);
    busy = false;
    monitor.Poll();
    QCOMPARE(changed.count(), 1);
    monitor.Poll();
    QCOMPARE(changed.count(), 1);
    backend.AddInstrument({0x1111, 0x2222, "", 0});  // not ours
    monitor.Poll();
    QCOMPARE(changed.count(), 1);
    backend.Unplug(instrument);
    monitor.Poll();
    QCOMPARE(changed.count(), 2);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
