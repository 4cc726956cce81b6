// The main window against the in-process virtual instrument, in the offscreen
// platform: language texts, drops, keys, guidance, progress and the states of
// a whole run. Runs use a virtual clock, so the protocol's waits cost nothing.

#include "app/AboutDlg.h"
#include "app/DeviceMonitor.h"
#include "app/DialogTemplate.h"
#include "app/DropRules.h"
#include "app/QtArguments.h"
#include "app/RunGuidance.h"
#include "app/TavroUpdateApp.h"
#include "app/TavroUpdateDlg.h"
#include "common/Paths.h"
#include "controls/ButtonST.h"
#include "controls/Contrast.h"
#include "controls/MyGroupbox.h"
#include "controls/SlideEdit.h"
#include "package/PackageWriter.h"
#include "res/Resources.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "support/Files.h"
#include "support/UsbIdsGuard.h"
#include "update/StopGate.h"
#include "usb/ArrivalWatch.h"
#include "usb/ChosenBackend.h"
#include "usb/CommonUsb.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <fstream>
#include <memory>

using namespace tavro;

namespace {

// One message box as the window asked for it. Bench records these in place of showing them, and
// tests read them in the order they came.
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

// What the title bar and a box without a caption are expected to show.
const QString kTitle = QString::fromUtf8(kApplicationTitle);

// Draws the expected picture through a fresh CButtonST, so both sides of a comparison have gone
// through the button's own drawing and a difference means a different bitmap.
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
    // The members are ready when this body runs, so dir can already be written to. Eng.ini is the
    // default name Open uses.
    Bench() { WriteFile("Eng.ini", kLanguage); }
    // The window has to go first. Members are destroyed in reverse order of declaration, so
    // without this line onMessage and shown would be gone while the dialog, whose presenter uses
    // them, still exists.
    ~Bench() { dialog.reset(); }

    // In the platform's own form, as the window shows paths (backslashes on Windows).
    std::string Path(const std::string& name) const
    {
        // QDir joins with forward slashes, so the conversion comes last.
        return QDir::toNativeSeparators(QDir(dir.path()).filePath(QString::fromStdString(name))).toStdString();
    }
    // Replaces a file of the same name and returns its full path, ready to hand to the window.
    std::string WriteFile(const std::string& name, const std::string& text) const
    {
        // Binary mode keeps the line ends as the test gives them on any platform. The stream is a
        // temporary, closed at the end of this statement, so the file is complete before its path
        // is returned.
        std::ofstream(Path(name), std::ios::binary) << text;
        return Path(name);
    }

    // Attaches an instrument with the default ids. The window hears nothing of it: a test that
    // plugs one in after Open calls OnDeviceChange itself. The returned reference is for setting
    // faults and reading the statuses received.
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
        // 12288 bytes, three times the Data Length of 4096 in the configuration above.
        part.data.resize(3 * 4096);
        // The cast keeps the low byte: byte 37 is 259 - 256 = 3. As 7 is odd, the pattern runs
        // through all 256 values before it repeats, so it is neither blank nor constant.
        for (size_t i = 0; i < part.data.size(); ++i)
            part.data[i] = static_cast<uint8_t>(i * 7);
        contents.parts.push_back(part);
        std::string error;
        // Qualified because the plain name would find this member function, which hides the one in
        // the namespace. A failure ends the whole program: without its package a test would report
        // something unrelated.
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
        // The configurations come from the demo's own files, one per tag. The second argument of
        // Pattern is 1, 2 and 3 in turn, to give the parts different data.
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

    // Builds the window on a language file in the scratch directory; the file need not exist. A
    // second call replaces the window, so a reference from an earlier call is dead after it.
    // Instruments to be found at startup must be plugged in before.
    CTavroUpdateDlg& Open(const std::string& language = "Eng.ini")
    {
        dialog = std::make_unique<CTavroUpdateDlg>(view ? *view : backend, clock, Path(language));
        // Takes the place of the real boxes, which would wait for a user. The box is recorded
        // before the hook runs, so a hook can tell from shown.size() which box it is in.
        dialog->SetMessagePresenter([this](const QString& text, const QString& caption, MessageIcon icon, bool) {
            shown.push_back({text, caption, icon});
            if (onMessage)
                onMessage();
            return false;
        });
        dialog->show();
        // Key presses are sent to the focus widget, and there is one just in an active window. If
        // activation fails the test goes on with a warning, and keys() falls back on the dialog.
        QApplication::setActiveWindow(dialog.get());
        if (!QTest::qWaitForWindowActive(dialog.get()))
            qWarning("window did not become active");
        return *dialog;
    }

    // Starts an update and waits until the window is back to idle.
    int RunToEnd()
    {
        // The spy has to be listening before the run starts, or a quick end could be missed.
        QSignalSpy finished(dialog.get(), &CTavroUpdateDlg::RunFinished);
        dialog->OnUpdate();
        // OnUpdate may decline to start, for instance without a package. Then no RunFinished would
        // come and the wait below would run out, so -1 is returned at once.
        if (!dialog->IsUpdating())
            return -1;
        // The wait runs the event loop, which is what delivers the worker's queued progress and
        // messages to the window. The limit of 60 seconds is real time, not the virtual clock's.
        if (!finished.wait(60000))
            qFatal("the run did not end");
        // The first argument of the first emission: the RunOutcome as an int.
        return finished.front().front().toInt();
    }

    // Drags the named items over the window and lets them go. Their order is kept, as the window's
    // choice depends on it. The names are those within the scratch directory, and the items must
    // have been made before.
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
        // The enter event has to come first: Qt hands a drop to the widget that accepted the drag.
        // Both are sent to the child under the pointer, so they must find their way up to whatever
        // accepts them.
        QApplication::sendEvent(dialog->childAt(at), &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(dialog->childAt(at), &drop);
    }

    // Declared first, so it is built before the window changes the ids and destroyed after
    // everything that could still use them.
    test::UsbIdsGuard usbIds;  // the window applies the language file's ids
    // Removed with its files when the Bench is destroyed.
    QTemporaryDir dir;
    // Must stay above backend, which is built from it.
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    // Read by Open alone, so it has to be set before the window is opened. Not owned.
    HidBackend* view = nullptr;  // what the window is given instead of `backend`, when set
    std::unique_ptr<CTavroUpdateDlg> dialog;
    // Grows over the life of the Bench and is not cleared by Open.
    std::vector<Shown> shown;
    // Runs inside the presenter, that is, while the box would be on screen and the caller is still
    // waiting for it. May be empty.
    std::function<void()> onMessage;
};

// The text a user sees in a control, whichever of three kinds it is. For a shortened field that is
// the shortened text. A null pointer or another kind of widget gives an empty string, because the
// casts then yield null.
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

// The colour in `area` of `shot` that stands out most from `background`.
QColor MostDistinct(const QImage& shot, const QRect& area, const QColor& background)
{
    // Starting from the background means that an area with nothing drawn in it returns the
    // background itself, which then fails the callers' contrast checks.
    QColor most = background;
    // QRect's bottom() and right() are the last row and column inside it, hence the <= in both
    // loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (ContrastRatio(c, background) > ContrastRatio(most, background))
                most = c;
        }
    return most;
}

// Compares by contrast against black, which grows with brightness, so colours of different hue can
// be ranked too. Equal colours give false.
bool Lighter(const QColor& a, const QColor& b)
{
    return ContrastRatio(a, Qt::black) > ContrastRatio(b, Qt::black);
}

// Pixels of `area` on the other side of `background` than `ink` (lighter
// where the ink is darker, or darker where it is lighter): the fringe that
// smoothing against the wrong colour leaves around letters.
int FringePixels(const QImage& shot, const QRect& area, const QColor& background, const QColor& ink)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // Pixels within a ratio of 1.2 of the background count as background. Beyond that the
            // side matters: with dark ink on a light window, a pixel darker than the window
            // belongs to a letter and a lighter one is fringe.
            if (ContrastRatio(c, background) > 1.2 && Lighter(c, background) != Lighter(ink, background))
                ++count;
        }
    return count;
}

// A palette of light text on dark grey, as dark desktop themes have.
QPalette DarkPalette()
{
    QPalette p;
    const QColor window(53, 53, 53), text(Qt::white);
    // setColor without a group sets the active, inactive and disabled colours alike, so disabled
    // text is white here as well.
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, window);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Link, QColor(42, 130, 218));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Light, QColor(90, 90, 90));
    p.setColor(QPalette::Midlight, QColor(70, 70, 70));
    p.setColor(QPalette::Mid, QColor(100, 100, 100));
    p.setColor(QPalette::Dark, QColor(35, 35, 35));
    p.setColor(QPalette::Shadow, QColor(20, 20, 20));
    return p;
}

// White on black with yellow links, as high-contrast themes have.
QPalette HighContrastPalette()
{
    // This constructor takes the button colour first and the window colour second: white buttons
    // on a black window. Qt derives the remaining roles from the two, and those the checks depend
    // on are then set by name.
    QPalette p(Qt::white, Qt::black);
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Link, QColor(255, 255, 0));
    return p;
}

// The application's palette for as long as it lives.
class PaletteGuard {
public:
    // The initialiser saves the old palette before the body replaces it. Create the guard before
    // the window, so that the window is built under the new palette and is gone before the old one
    // returns.
    explicit PaletteGuard(const QPalette& palette) : m_old(QApplication::palette()) { QApplication::setPalette(palette); }
    ~PaletteGuard() { QApplication::setPalette(m_old); }

private:
    QPalette m_old;
};

} // namespace

// Another program that holds the instrument for a while: opens fail as busy.
class HeldBackend : public HidBackend {
public:
    // Keeps a reference, so the wrapped backend has to outlive this object.
    explicit HeldBackend(HidBackend& inner) : m_inner(inner) {}
    // Passes through even while the instrument is held: a busy device is still listed and fails
    // just when opened, which is how the window can tell busy from absent. The count lets a test
    // see how often the window looked.
    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override
    {
        ++enumerations;
        return m_inner.Enumerate(vendorId, productId);
    }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override
    {
        // The caller may pass no failure record, so it is filled in just when there is one. The
        // null device is returned either way.
        if (held) {
            if (failure) {
                failure->busy = true;
                failure->text = "held by another program";
            }
            return nullptr;
        }
        return m_inner.Open(device, failure);
    }
    // Set to false by a test to let the instrument go; the next Open then reaches the wrapped
    // backend.
    bool held = true;
    int enumerations = 0;

private:
    HidBackend& m_inner;
};

// Slots run in the order they are declared. Tests that need a window make a Bench of their own,
// while the tests of the device monitor and of pure functions do without one.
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
    void captions_data();
    void captions();
    void noDisplayNameAppended();
    void qtOptionsAreLeftToQt_data();
    void qtOptionsAreLeftToQt();

    void startupWithInstrumentShowsActiveImage();
    void chosenAmongSeveral();
    void guidance_data();
    void guidance();
    void busyInstrumentIsLookedForAgain_data();
    void busyInstrumentIsLookedForAgain();
    void pathTooltipAndDropHighlight_data();
    void pathTooltipAndDropHighlight();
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
    void runGuidance_data();
    void runGuidance();
    void overallPercent_data();
    void overallPercent();
    void shippedLanguageFileHasTheRunTexts_data();
    void shippedLanguageFileHasTheRunTexts();
    void refusedCloseExplainsItself();
    void failedRunReturnsToIdle();
    void whileRunningTheWindowKeepsOut();
    void closeRemovesTemporaryFiles();
    void terminationStopsTheRunAndCloses();

    void readableOnAnyPalette_data();
    void readableOnAnyPalette();
    void longValuesElide();
    void guidanceFitsItsPlace_data();
    void guidanceFitsItsPlace();

    void aboutBox();
    void languageFileLocation_data();
    void languageFileLocation();
    void pollingSeesDevicesComeAndGo();
    void udevWithoutDaemonPolls();
};

void WindowTest::controlsFollowTheTemplate()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    // The template is in dialog units, which depend on the font. Expected sizes go through the
    // same conversion with the window's own font, so the test holds for any font and resolution.
    const DialogBaseUnits base = BaseUnitsOf(dlg.font());
    QCOMPARE(dlg.size(), DialogUnitsToPixels(MainDialogTemplate().units, base));
    // Driven by the template, so a control added there is checked without a change here. One that
    // was never created fails with its id in the message.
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
    // Without a caption the window carries the application's name.
    QTest::newRow("no [StringTable]") << QString("[Config]\nIDC_VID=1209\n")
                                      << QStringList{kTitle, "", "", "", ""};
    // The null string makes languageTexts skip writing the file, so the window is given a path
    // where nothing exists.
    QTest::newRow("no file") << QString() << QStringList{kTitle, "", "", "", ""};
    // Two rules in one row. The key that is read is spelled VERSTION, as in kLanguage, so a value
    // under VERSION leaves the label empty. And a backslash followed by n in the file becomes a
    // line break.
    QTest::newRow("version key spelled VERSION")
        << QString("[StringTable]\nIDS_STRING_CAPTION=C\nIDC_STC_VERSION=Version:\nIDC_STC_PRO_MODEL=Two\\nlines\n")
        << QStringList{"C", "", "", "Two\nlines", ""};
}

void WindowTest::languageTexts()
{
    QFETCH(QString, file);
    QFETCH(QStringList, texts);
    Bench bench;
    // The name differs from Eng.ini, which each Bench writes, so nothing can be picked up from
    // that file by accident.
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
    // 0x11209 cut to 16 bits would be 0x1209, the same as the built-in id. The id alone therefore
    // cannot show that the value was refused; the error box does.
    QTest::newRow("more than 16 bits") << "11209" << 0x1209u << true;
}

void WindowTest::usbIdsFromConfig()
{
    QFETCH(QString, vid);
    QFETCH(uint, expected);
    QFETCH(bool, refused);
    Bench bench;
    // The product id is valid in each row, so the check on it shows that a refused vendor id does
    // not keep the other id from being applied.
    const std::string file =
        bench.WriteFile("ids.ini", "[Config]\nIDC_VID=" + vid.toStdString() + "\nIDC_PID=0C0D\n");
    bench.Open("ids.ini");
    // Lets whatever the window queued while opening run before the boxes are counted.
    QCoreApplication::processEvents();
    QCOMPARE(g_usbVendorId, expected);
    QCOMPARE(g_usbProductId, 0x0C0Du);
    QCOMPARE(bench.shown.size(), size_t(refused ? 1 : 0));
    if (refused) {
        // The box gives the key, the value as written and the file's path, so the user can find
        // the line to correct.
        QCOMPARE(bench.shown[0].text, "IDC_VID=" + vid + " in " + QString::fromStdString(file) +
                                          " is not a 16-bit hexadecimal USB id");
        QCOMPARE(bench.shown[0].caption, QString("Error"));
        QCOMPARE(bench.shown[0].icon, MessageIcon::Error);
    }
}

void WindowTest::configIcon_data()
{
    QTest::addColumn<QString>("value");      // IDC_ICON; %1 stands for the language file's directory
    QTest::addColumn<bool>("cwdHasIcon");    // the current directory holds an icon.png of its own
    QTest::addColumn<bool>("loaded");
    QTest::newRow("absolute path") << "%1/icon.png" << false << true;
    QTest::newRow("relative, beside the language file") << "icon.png" << false << true;
    QTest::newRow("relative, in a subdirectory of it") << "icons/icon.png" << false << true;
    // The file exists, but just in the current directory. It must not be found: a relative name is
    // looked up from the language file's directory.
    QTest::newRow("relative, only in the current directory") << "other.png" << true << false;
    QTest::newRow("missing file") << "%1/none.png" << false << false;
    // A file that exists and can be read but holds no picture is treated like a missing one.
    QTest::newRow("not an icon") << "%1/Eng.ini" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

// The icon IDC_ICON names is the window's and the About box's; without one
// both show the program's own icon, never an empty square.
void WindowTest::configIcon()
{
    QFETCH(QString, value);
    QFETCH(bool, cwdHasIcon);
    QFETCH(bool, loaded);
    const QColor fixture(200, 0, 100);
    // One solid colour, so a single pixel from the middle identifies the icon whatever size it has
    // been scaled to.
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(fixture);
    Bench bench;
    red.save(QString::fromStdString(bench.Path("icon.png")));
    QDir(bench.dir.path()).mkdir("icons");
    red.save(QString::fromStdString(bench.Path("icons/icon.png")));
    QTemporaryDir elsewhere;
    if (cwdHasIcon)
        red.save(QDir(elsewhere.path()).filePath("other.png"));
    bench.WriteFile("icon.ini",
                    "[Config]\nIDC_ICON=" + QString(value).replace("%1", bench.dir.path()).toStdString() + "\n");
    // The current directory belongs to the whole process. It is changed just around Open, and put
    // back before the first check, since a failed check leaves the function at once and would
    // leave later tests in a directory that is being removed.
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    CTavroUpdateDlg& dlg = bench.Open("icon.ini");
    QDir::setCurrent(before);
    QCOMPARE(!dlg.ConfigIcon().isNull(), loaded);

    auto colourOf = [](const QPixmap& pixmap) {
        return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
    };
    QVERIFY(!dlg.windowIcon().isNull());
    // Works both ways: with loaded false the colour must differ from the fixture's, and as the
    // icon was found not to be null just before, it has to be the program's own.
    QCOMPARE(colourOf(dlg.windowIcon().pixmap(32, 32)) == fixture, loaded);
    CAboutDlg about(dlg.ShownIcon());
    auto* icon = qobject_cast<QLabel*>(about.Control(IDC_ABOUT_ICON));
    QVERIFY(icon);
    QVERIFY(!icon->pixmap().isNull());
    QCOMPARE(colourOf(icon->pixmap()) == fixture, loaded);
}

void WindowTest::startupWithInstrumentShowsActiveImage()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.IsDevicePresent());
    // At startup the coloured picture is shown although no package is open, while the guidance
    // already asks for one. The grey picture comes with the next device check.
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

    // The wrapper goes in through view, which Open reads, so the window has to be opened again for
    // the choice to count. Both instruments stay attached to the backend beneath.
    ChosenBackend chosen(bench.backend, {"SIM0002", ""});
    bench.view = &chosen;
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.IsDevicePresent());
    QVERIFY(dlg.OpenPackage(bench.WritePackage("chosen.DAT")));
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    // The one status 0x00 of a successful run arrived at the chosen instrument. The other one
    // received no status at all.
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

    // The text joins IDS_ERR_DEV_NOT_CONNECT and IDS_ERR_DEV_NOT_CONNECT2.
    QTest::newRow("absent, no package") << false << false << false << "<absent><how to connect>" << IDB_UPDATE_GREY;
    // With a package open, the general advice gives way to the keys it names: IDS_COMMENT_1, A0,
    // IDS_COMMENT_3, B0, IDS_COMMENT_4. The third key is empty, so the comma of IDS_COMMENT_2 does
    // not appear.
    QTest::newRow("absent, package") << false << true << false << "<absent><hold >A0< and >B0< then power on>"
                                     << IDB_UPDATE_GREY;
    QTest::newRow("attached, no package") << true << false << false << "<open a package>" << IDB_UPDATE_GREY;
    QTest::newRow("attached, package") << true << true << false << "<ready>" << IDB_UPDATE;
    // A package whose file has gone counts as none: the device check looks at the file again and
    // does not rely on the earlier opening.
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
    // The window starts in the opposite state to the row's, so the device check below has a real
    // change to find. It also means there is an instrument to remove when Unplug is called.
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
    // Called directly, in place of a device event, so the test does not depend on when a monitor
    // would notice.
    dlg.OnDeviceChange();

    QCOMPARE(dlg.IsDevicePresent(), attached);
    QCOMPARE(QString::fromStdString(dlg.Guidance()), guidance);
    // The stored text and the label are compared separately, because the label could lag behind.
    QCOMPARE(TextOf(dlg.Control(IDC_STC_GUIDANCE)), guidance);
    QCOMPARE(dlg.UpdateButton()->FaceImage(), FaceOf(picture));

    // And the same after opening the package with the device already so.
    if (openPackage && !deletePackage) {
        // No device check follows this time: opening a package has to refresh the guidance and the
        // picture by itself. The deleted-file row is left out, since a new file would make it
        // ready.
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
    // Kept for the end: with an instrument attached a refused file must not bring back the request
    // to open a package.
    const std::string guidance = dlg.Guidance();

    const std::string bad = bench.WriteFile("bad.DAT", std::string(600, 'x'));
    QVERIFY(!dlg.OpenPackage(bad));
    const std::string missing = bench.Path("missing.DAT");
    // Opening something that does not exist comes second, so the window has to survive two
    // refusals in a row.
    QVERIFY(!dlg.OpenPackage(missing));

    QCOMPARE(bench.shown.size(), size_t{2});
    // The text of a refusal starts with a line break. For a file that cannot be opened the path
    // follows the text; for a bad header nothing does.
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
    // The parts list is compared as well as the path, so a refused file that had emptied or
    // replaced the parts would be noticed.
    QCOMPARE(dlg.Package().m_strChipTag[0], std::string("A1"));
    QCOMPARE(dlg.Guidance(), guidance);
}

void WindowTest::browse()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    const std::string package = bench.WritePackage("b.DAT");
    QString answer;
    // The presenter stands in for the file dialog. As it reads answer at the time of the call,
    // changing the variable is enough to change what the user chooses.
    dlg.SetBrowsePresenter([&answer]() { return answer; });
    dlg.OnBrowse();  // cancelled
    QVERIFY(dlg.Package().m_strPackagePath.empty());
    answer = QString::fromStdString(package);
    dlg.OnBrowse();
    QCOMPARE(dlg.Package().m_strPackagePath, package);
    // Neither the cancelled dialog nor the successful opening shows a box.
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
    // The file is a valid package written by WritePackage. It stays closed because its name
    // without a dot is its own extension, and that is not DAT.
    QTest::newRow("no extension") << QStringList{"package"} << "";
}

void WindowTest::drops()
{
    QFETCH(QStringList, items);
    QFETCH(QString, opened);
    Bench bench;
    // No instrument is attached: opening a package does not need one.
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
    // For a row that opens nothing the expected path is empty, which is what a new window has.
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
    // A name without a dot gives itself as both name and extension, unlike "x." below, whose
    // extension is empty. The drop rule relies on the difference to take a file called just DAT.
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
    // QDialog answers Escape by rejecting and hiding itself. Here the key must do nothing at all,
    // which the checks on visibility and result at the end of keys() cover.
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
    // Created before the key press, as the run starts from inside it.
    QSignalSpy finished(&dlg, &CTavroUpdateDlg::RunFinished);

    // Pressed in the path field and on the dialog itself: the same.
    dlg.Control(IDC_EDIT_PACKAGE_PATH)->setFocus();
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key(key));
    // Checked straight after the key press with no event loop in between, so the window has to
    // count as updating before OnUpdate returns.
    QCOMPARE(dlg.IsUpdating(), starts);
    // The run has to end before the Bench is destroyed, or the window would be taken away while
    // the worker uses it.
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
    // 65536 + 10 = 65546 is 0x1000A, whose low 16 bits are 10. Setting a range also puts the
    // position back to 0.
    QTest::newRow("range keeps the low 16 bits") << WM_UPDATE_PROGRESS << 0u << (65536ll + 10) << 10 << 0;
    QTest::newRow("position") << WM_UPDATE_PROGRESS << 1u << 45ll << 300 << 45;
    QTest::newRow("any non-zero wParam is a position") << WM_UPDATE_PROGRESS << 7u << 299ll << 300 << 299;
    QTest::newRow("position past the end stops at the end") << WM_UPDATE_PROGRESS << 1u << 1000ll << 300 << 300;
    // For this message wParam is the range and lParam the position, while for WM_UPDATE_PROGRESS
    // wParam selects which of the two lParam is.
    QTest::newRow("range and position") << WM_UPDATE_PROGRESS_RANGE << 10u << 3ll << 10 << 3;
    // 65536 + 20 = 65556 keeps 20 as the range; the position 5 lies within it.
    QTest::newRow("range and position, 16 bits") << WM_UPDATE_PROGRESS_RANGE << (65536u + 20) << 5ll << 20 << 5;
    // The bar keeps the range 300 and position 30 it was given before.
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
    // Sets a known state that differs from the outcome of the other rows, so a message that did
    // nothing would show. These two calls act at once, without the queue.
    dlg.OnUpdateProgress(0, 300);
    dlg.OnUpdateProgress(1, 30);

    // Posted as the worker posts: through the queued signal.
    QSignalSpy posted(&dlg, &CTavroUpdateDlg::ProgressPosted);
    dlg.PostProgress(message, wParam, lParam);
    // The signal has been emitted by now, but its effect on the bar waits in the event queue,
    // which the next check confirms.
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
    // The wait cursor is over this window alone, nothing takes the mouse from
    // the rest of the desktop: another program's window still gets its
    // clicks, this window's controls do not.
    QPushButton other(QStringLiteral("another program"));
    // Placed 20 pixels to the right of the window, so that neither covers the other and a click at
    // its centre can be meant for it alone.
    other.setGeometry(dlg.geometry().right() + 20, dlg.geometry().top(), 120, 30);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QSignalSpy otherClicked(&other, &QPushButton::clicked);
    int browsed = 0;
    // Counts the clicks that get through to Browse and answers as if cancelled, so that such a
    // click has no further effect.
    dlg.SetBrowsePresenter([&browsed]() {
        ++browsed;
        return QString();
    });
    const QPoint browseAt = dlg.Control(IDC_BTN_BROWSE)->geometry().center();
    // Clicks through the window system, which picks the widget under the
    // pointer (or a mouse grabber).
    auto click = [](QWidget& window, QPoint at) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
    };
    // A snapshot of the window and of the mouse, taken during the run and judged after it. A
    // failed check inside a callback would leave just the callback.
    struct Seen {
        bool updating, barVisible, buttonVisible, grabbed, appCursor, waitCursor;
    };
    // childAt gives the widget that would get a click at Browse's place, be it the button or
    // something laid over it. Its cursor is its own or one inherited from a parent, so it is what
    // the user would see there.
    auto seeNow = [&]() {
        QWidget* under = dlg.childAt(browseAt);
        return Seen{dlg.IsUpdating(), dlg.ProgressBar()->isVisible(), dlg.UpdateButton()->isVisible(),
                    QWidget::mouseGrabber() != nullptr, QApplication::overrideCursor() != nullptr,
                    under && under->cursor().shape() == Qt::WaitCursor};
    };
    std::vector<Seen> duringProgress;
    // Queued with the window as context, so the lambda runs on the UI thread and not on the worker
    // that posts the progress. It may therefore touch widgets.
    connect(&dlg, &CTavroUpdateDlg::ProgressPosted, &dlg, [&]() {
        duringProgress.push_back(seeNow());
        // Just at the first progress message, so the counts afterwards can be exact: one click for
        // the other window and none for Browse.
        if (duringProgress.size() == 1) {
            click(other, other.rect().center());
            click(dlg, browseAt);
        }
    }, Qt::QueuedConnection);
    // ...and while it shows a message: the user can reach the box.
    std::vector<Seen> duringMessage;
    // The hook runs inside the box. The wait cursor is not judged there, just that nothing holds
    // the mouse or sets a cursor for the whole application.
    bench.onMessage = [&]() { duringMessage.push_back(seeNow()); };

    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));

    // Without this the loop below would pass if no progress had been seen.
    QVERIFY(!duringProgress.empty());
    for (const Seen& s : duringProgress) {
        QVERIFY(s.updating && s.barVisible && !s.buttonVisible);
        QVERIFY(!s.grabbed && !s.appCursor && s.waitCursor);
    }
    QCOMPARE(otherClicked.count(), 1);
    QCOMPARE(browsed, 0);
    // A successful run shows one box, the outcome, and the window still counts as updating while
    // it is up.
    QCOMPARE(duringMessage.size(), size_t{1});
    QVERIFY(duringMessage[0].updating && duringMessage[0].barVisible);
    QVERIFY(!duringMessage[0].grabbed && !duringMessage[0].appCursor);
    QCOMPARE(bench.shown.back().text, QString("<done>"));
    QCOMPARE(bench.shown.back().caption, QString("Success"));
    QCOMPARE(bench.shown.back().icon, MessageIcon::Information);
    // One status and no more: 0x00 after success. A stopped run sends 0x01
    // (terminationStopsTheRunAndCloses).
    QCOMPARE(instrument.StatusesReceived(), std::vector<uint8_t>{0x00});

    // Package loaded again: idle window, cursor and mouse given back.
    QVERIFY(!dlg.IsUpdating());
    QVERIFY(dlg.UpdateButton()->isVisible());
    QVERIFY(!dlg.ProgressBar()->isVisible());
    QCOMPARE(dlg.ProgressBar()->value(), 0);
    QVERIFY(QWidget::mouseGrabber() == nullptr);
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QVERIFY(!seeNow().waitCursor);
    // The same click as during the run, at the same place, now reaches Browse. That shows the
    // earlier count of 0 came from the run and not from a click that missed.
    click(dlg, browseAt);
    QCOMPARE(browsed, 1);
    QCOMPARE(dlg.Package().m_strProductModel, std::string("TV-100"));
}

void WindowTest::failedRunReturnsToIdle()
{
    Bench bench;
    sim::Instrument& instrument = bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.OpenPackage(bench.WritePackage("fail.DAT")));
    // Makes the instrument leave a handshake without its reply, which ends the run as Failed.
    instrument.Faults().faults.push_back({"handshake", 1, 0, sim::FaultAction::DropReply});

    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Failed));
    // The last box is looked at and the number is not checked, because other boxes may come before
    // the outcome when a handshake fails.
    QCOMPARE(bench.shown.back().text, QString("<failed>"));
    QCOMPARE(bench.shown.back().caption, QString("Error"));
    QVERIFY(!dlg.IsUpdating());
    QVERIFY(dlg.UpdateButton()->isVisible());
    QVERIFY(!dlg.ProgressBar()->isVisible());
    // A failed run has to give back the mouse and the cursor just as a successful one does.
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
    // Runs inside the box the worker is waiting on. The refused close at the end shows a box of
    // its own and so calls this hook again; tried, set before the first action, keeps that from
    // starting over.
    bench.onMessage = [&]() {
        if (tried || !dlg.IsUpdating())
            return;
        tried = true;
        QTest::keyClick(&dlg, Qt::Key_Return);
        bench.Drop({"other.DAT"});
        QString answer = QString::fromStdString(bench.Path("other.DAT"));
        dlg.SetBrowsePresenter([answer]() { return answer; });
        dlg.OnBrowse();
        // Really removes the instrument and reports it. The window must not look during a run, so
        // IsDevicePresent is still true at the end.
        bench.Unplug();
        dlg.OnDeviceChange();
        // A failed QVERIFY returns from the lambda alone and the run goes on, but Qt Test still
        // records the failure.
        QVERIFY(!dlg.close());
    };
    QSignalSpy finished(&dlg, &CTavroUpdateDlg::RunFinished);
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QVERIFY(tried);
    // If one of the refused actions had left a second start in the queue, it would come out here,
    // before the spy is counted.
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);  // no second run
    QVERIFY(dlg.isVisible());
    // The drop and Browse both offered other.DAT; the package from before the run is still the one
    // loaded.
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
    // Just the first box asks for the end. The window is then still inside the presenter, so the
    // request has to wait until the worker gets its answer.
    bench.onMessage = [&]() {
        if (bench.shown.size() == 1)
            dlg.OnTerminationRequested();
    };
    const int outcome = bench.RunToEnd();
    // The file name is appended below without a separator, so the returned text has to end in one.
    const std::string temp = GetTempDirectory();
    QCOMPARE(outcome, int(RunOutcome::Interrupted));
    QCOMPARE(bench.shown.size(), size_t{1});  // nothing more is shown once the process ends
    // The instrument is told of the stop before the window goes: status 0x01, where a successful
    // run sends 0x00.
    QCOMPARE(instrument.StatusesReceived(), std::vector<uint8_t>{0x01});
    // The dialog's result carries the interruption out. Without a run, as further down, the same
    // request leaves it at 0.
    QCOMPARE(dlg.result(), kExitInterrupted);
    QVERIFY(!dlg.isVisible());
    QVERIFY(!std::filesystem::exists(temp + "TEMP.BIN"));

    // Without a run the window just closes.
    Bench idle;
    // A second Bench beside the first. It is declared later and so destroyed first, which lets the
    // two guards restore the USB ids in the right order.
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
    // Each stream is closed at the end of its statement, so both files are complete and no longer
    // open when the window tries to remove them.
    std::ofstream(temp / "TEMP.INI") << "x";
    std::ofstream(temp / "TEMP.BIN") << "y";
    QVERIFY(dlg.close());
    QVERIFY(!std::filesystem::exists(temp / "TEMP.INI"));
    QVERIFY(!std::filesystem::exists(temp / "TEMP.BIN"));
}

void WindowTest::readableOnAnyPalette_data()
{
    QTest::addColumn<QPalette>("palette");
    // The style's own palette and not the application's current one, so the row is the same under
    // any desktop theme.
    QTest::newRow("light") << QApplication::style()->standardPalette();
    QTest::newRow("dark") << DarkPalette();
    QTest::newRow("high contrast") << HighContrastPalette();
}

// The captions and the word on the Update picture, read off the rendered
// window: each reaches the contrast of body text against the window colour,
// with no pale fringe around dark letters or dark one around pale letters,
// and the frames can still be seen.
void WindowTest::readableOnAnyPalette()
{
    QFETCH(QPalette, palette);
    // Has to come before the Bench: the window then takes its colours from this palette, and is
    // destroyed before the old one returns.
    const PaletteGuard guard(palette);
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    // With an instrument and a package the Update button shows its coloured picture, which is the
    // one judged below.
    QVERIFY(dlg.OpenPackage(bench.WritePackage("p.DAT")));
    QCOMPARE(dlg.UpdateButton()->FaceImage(), dlg.UpdateButton()->FaceImage());  // drawn
    const QColor window = dlg.palette().color(QPalette::Window);
    // Where the captions keep the template's colours their shadow is painted
    // in the window's colour here, so that only the letters count.
    for (CMyGroupbox* group : {dlg.GroupStep1(), dlg.GroupStep2()})
        group->m_crShadow = window;
    // Rendered once, after the shadows have been set; the checks below all read this one image.
    const QImage shot = dlg.grab().toImage();

    for (CMyGroupbox* group : {dlg.GroupStep1(), dlg.GroupStep2()}) {
        // ComputeFrame needs the size of the caption's text. Measured with the group's own font,
        // it gives the rectangle the caption takes up.
        const QFontMetrics metrics(group->font());
        const QString caption = group->GetWindowText();
        const GroupboxFrame frame =
            group->ComputeFrame(group->size(), QSize(metrics.horizontalAdvance(caption), metrics.height()));
        // Inside the ends of the frame's top edge, which meet the caption's rectangle.
        const QRect letters = frame.caption.adjusted(group->m_nPenWidth, 0, -group->m_nPenWidth, 0);
        // The rectangle is in the group's coordinates and the image in the window's, so it is
        // moved by the group's position.
        const QColor ink = MostDistinct(shot, letters.translated(group->pos()), window);
        QVERIFY2(ContrastRatio(ink, window) >= kTextContrast,
                 qPrintable(caption + ": " + ink.name() + " on " + window.name()));
        // Four pixels wide and one high, starting one pixel outside the group at half its height.
        // There it crosses the left edge of the frame and stays clear of the caption and the
        // corners.
        const QRect leftEdge(group->x() - 1, group->y() + group->height() / 2, 4, 1);
        QVERIFY2(ContrastRatio(MostDistinct(shot, leftEdge, window), window) >= CMyGroupbox::kFrameContrast,
                 qPrintable(caption + ": the frame"));
    }

    // The word's rectangle starts 26 pixels into the picture and is 58 wide: 26 + 58 = 84, the
    // picture's right edge. The arrow is left out, as its colour could otherwise stand in for that
    // of the letters.
    CButtonST* update = dlg.UpdateButton();
    // The word, right of the arrow: the last 58 of the picture's 84 pixels.
    const QRect word = QRect(update->ImagePosition(false) + QPoint(26, 0), QSize(58, 29)).translated(update->pos());
    const QColor ink = MostDistinct(shot, word, window);
    QVERIFY2(ContrastRatio(ink, window) >= kTextContrast, qPrintable(ink.name() + " on " + window.name()));
    // Not one pixel may lie on the far side of the window colour from the ink. That would be the
    // remains of smoothing against some other background.
    QCOMPARE(FringePixels(shot, word, window, ink), 0);
}

// A model or version too long for its field ends in an ellipsis; the whole
// value is the tooltip and what a screen reader adds.
void WindowTest::longValuesElide()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    // Made mostly of wide letters, so that they do not fit the fields whatever the font.
    const QString model = QStringLiteral("MW-9000 WWW MMMM"), version = QStringLiteral("10.20.300-MW-MMM");
    QVERIFY(dlg.OpenPackage(
        bench.WritePackage("long.DAT", {"A0", "B0", ""}, model.toStdString(), version.toStdString())));
    for (auto [id, value] : {std::pair{IDC_EDIT_PRODUCT_MODEL, model}, std::pair{IDC_EDIT_SOFTWARE_VERSION, version}}) {
        auto* edit = qobject_cast<QLineEdit*>(dlg.Control(id));
        // U+2026 is the single ellipsis character, so chopped(1) in the next check removes exactly
        // it.
        QVERIFY2(edit->text().endsWith(QChar(0x2026)), qPrintable(edit->text()));
        // What is left has to be the beginning of the value: the text is cut at its end and not in
        // the middle.
        QVERIFY(value.startsWith(edit->text().chopped(1)));
        // Measured with the field's own font. A text wider than the field would be clipped and
        // could hide the ellipsis.
        QVERIFY(edit->fontMetrics().horizontalAdvance(edit->text()) < edit->contentsRect().width());
        QCOMPARE(edit->toolTip(), value);
        QCOMPARE(edit->accessibleDescription(), value);
    }
    // A short one stays whole.
    QVERIFY(dlg.OpenPackage(bench.WritePackage("short.DAT")));
    // The same field after a long value: a package opened later is shown from its own text, with
    // no trace of the shortening.
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_PRODUCT_MODEL)), QStringLiteral("TV-100"));
}

void WindowTest::guidanceFitsItsPlace_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<bool>("grows");
    // Read from the source tree, so the text checked is the one that ships.
    QFile shipped(QStringLiteral(TAVRO_SOURCE_DIR "/Language/Eng.ini"));
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    QTest::newRow("shipped English") << QString::fromUtf8(shipped.readAll()) << false;
    // A translation that needs many more lines than the template gives.
    QString longer = QString::fromLatin1(kLanguage);
    // Replaces the advice shown when there is neither an instrument nor a package. Once a package
    // is open its keys take that place and the guidance is short again.
    longer.replace(QStringLiteral("<how to connect>"),
                   QStringLiteral("Connect the instrument with its USB cable, then hold the keys shown on the "
                                  "package's label while you switch it on, and keep holding them until the "
                                  "display shows the update screen. ")
                       .repeated(3));
    QTest::newRow("long translation") << longer << true;
}

// However large the text (this runs at 96 dpi and again at 144), the guidance
// has the lines it needs: its place, its group and the window grow, the bar
// and the Update button stay below it; with a shorter text all is back where
// the template puts it.
void WindowTest::guidanceFitsItsPlace()
{
    QFETCH(QString, language);
    QFETCH(bool, grows);
    // Set by whoever runs the test at a given resolution, to make sure that it took effect. Unset
    // or not a number it reads as 0, and the check is skipped.
    if (const int dpi = qEnvironmentVariableIntValue("TAVRO_EXPECT_DPI"))
        QCOMPARE(qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch()), dpi);

    Bench bench;
    bench.WriteFile("Test.ini", language.toStdString());
    CTavroUpdateDlg& dlg = bench.Open("Test.ini");
    // Worked out from the font of the opened window, so it is the size before any growth, at
    // whatever resolution the test runs.
    const QSize templateSize = DialogUnitsToPixels(MainDialogTemplate().units, BaseUnitsOf(dlg.font()));
    // True when the label is as high as its wrapped text needs, the label ends inside the group's
    // frame, Update starts below the text, and both Update and the bar lie within the window.
    auto fits = [&dlg] {
        auto* label = qobject_cast<QLabel*>(dlg.Control(IDC_STC_GUIDANCE));
        CMyGroupbox* group = dlg.GroupStep2();
        const QFontMetrics metrics(group->font());
        const GroupboxFrame frame = group->ComputeFrame(
            group->size(), QSize(metrics.horizontalAdvance(group->GetWindowText()), metrics.height()));
        const QRect text = label->geometry();
        // heightForWidth gives the height the text needs when wrapped at the label's present
        // width. The 2 is slack between text and button: with the text's last row at 100, a button
        // from 99 on passes.
        return label->heightForWidth(text.width()) <= text.height() && text.bottom() < group->y() + frame.bottom &&
               dlg.Control(IDC_BTN_UPDATE)->y() > text.bottom() - 2 &&
               dlg.rect().contains(dlg.Control(IDC_BTN_UPDATE)->geometry()) &&
               dlg.rect().contains(dlg.Control(IDC_PROGRESS)->geometry());
    };
    // No instrument: the longest guidance there is, and with a package the signature line too.
    QVERIFY2(fits(), dlg.Guidance().c_str());
    // Without this the long translation could pass by being cut down to fit. For the shipped text
    // a size is demanded just at the end.
    if (grows)
        QVERIFY(dlg.height() > templateSize.height());
    QVERIFY(dlg.OpenPackage(bench.WritePackage("p.DAT")));
    QVERIFY2(fits(), dlg.Guidance().c_str());
    // Ready: a short text, the window as its template has it.
    bench.Plug();
    dlg.OnDeviceChange();
    QVERIFY2(fits(), dlg.Guidance().c_str());
    // Growth must not stay: after the long text the window is exactly as large as the template
    // says.
    QCOMPARE(dlg.size(), templateSize);
}

void WindowTest::aboutBox()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    int shown = 0;
    // Counts in place of showing the box, which would wait for the user.
    dlg.SetAboutPresenter([&shown]() { ++shown; });
    QTest::keyClick(&dlg, Qt::Key_F1);
    // With the bits set the number is no longer equal to IDM_ABOUTBOX, so the window has to mask
    // them before it compares.
    dlg.OnSysCommand(IDM_ABOUTBOX | 0x3);  // the low four bits do not count
    dlg.OnSysCommand(0xF060);              // another system command
    // One from F1 and one from the menu command; the third command must not add to it.
    QCOMPARE(shown, 2);

    // An empty icon is enough to build the box; its size and texts do not depend on it.
    CAboutDlg about(QIcon{});
    const DialogBaseUnits base = BaseUnitsOf(about.font());
    QCOMPARE(about.size(), DialogUnitsToPixels(AboutDialogTemplate().units, base));
    QCOMPARE(about.windowTitle(), kTitle);  // its template's caption is empty
    QCOMPARE(TextOf(about.Control(IDC_ABOUT_VERSION)), QString("Version 1.0.0"));
    QVERIFY(about.Control(IDC_ABOUT_OK));
}

void WindowTest::languageFileLocation_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("found");
    // With both files present the one beside the executable is chosen.
    QTest::newRow("beside the executable") << true << true << "app";
    QTest::newRow("installed only") << false << true << "share";
    // With neither present the answer is still a path, the one beside the executable, although no
    // file is there. Callers must not take the result as proof that the file exists.
    QTest::newRow("neither") << false << false << "app";
}

void WindowTest::languageFileLocation()
{
    QFETCH(bool, beside);
    QFETCH(bool, installed);
    QFETCH(QString, found);
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    // The Language directory is made in both places and the file just where the row says, so the
    // choice has to rest on the file and not on its directory.
    for (auto [place, present] : {std::pair{"app", beside}, std::pair{"share", installed}}) {
        std::filesystem::create_directories(root / place / "Language");
        if (present)
            std::ofstream(root / place / "Language" / "Eng.ini") << "[StringTable]\n";
    }
    QCOMPARE(FindLanguageFile(root / "app", root / "share"), root / found.toStdString() / "Language" / "Eng.ini");
}

void WindowTest::udevWithoutDaemonPolls()
{
    // Where no udev daemon runs (containers, minimal systems) no event would
    // ever come: the window polls instead of waiting on a silent monitor.
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    // Asks for udev explicitly. The last argument is the monitor's question whether a run is on;
    // here the answer is no.
    CDeviceMonitor monitor(backend, CDeviceMonitor::Mode::Udev, [] { return false; });
    // The expected mode depends on the machine the test runs on, so it passes with a daemon and
    // without one.
    QCOMPARE(monitor.ActiveMode(), UdevDaemonRuns() ? CDeviceMonitor::Mode::Udev : CDeviceMonitor::Mode::Polling);
}

void WindowTest::pollingSeesDevicesComeAndGo()
{
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    // Read by the monitor through the reference, so the test can start and end a run between two
    // polls.
    bool busy = false;
    CDeviceMonitor monitor(backend, CDeviceMonitor::Mode::Polling, [&busy]() { return busy; });
    QCOMPARE(monitor.ActiveMode(), CDeviceMonitor::Mode::Polling);
    QSignalSpy changed(&monitor, &CDeviceMonitor::DeviceChanged);

    monitor.Poll();
    // Nothing attached at the start and nothing at the first poll: no change to report.
    QCOMPARE(changed.count(), 0);
    sim::Instrument& instrument = backend.AddInstrument({kDefaultVendorId, kDefaultProductId, "", 0});
    busy = true;  // a run holds the instrument: the backend is left alone
    monitor.Poll();
    QCOMPARE(changed.count(), 0);
    busy = false;
    // The arrival during the run is not lost. The poll that was skipped left the remembered state
    // alone, so the first one after the run finds the difference.
    monitor.Poll();
    QCOMPARE(changed.count(), 1);
    // A device that is simply still there is no change, so the signal marks arrivals and
    // departures and not presence.
    monitor.Poll();
    QCOMPARE(changed.count(), 1);
    backend.AddInstrument({0x1111, 0x2222, "", 0});  // not ours
    monitor.Poll();
    QCOMPARE(changed.count(), 1);
    // Just the first instrument goes; the foreign one stays attached and must not make the monitor
    // think that ours is still there.
    backend.Unplug(instrument);
    monitor.Poll();
    QCOMPARE(changed.count(), 2);
}

void WindowTest::captions_data()
{
    QTest::addColumn<QString>("caption");  // as the run gives it
    QTest::addColumn<QString>("shown");
    // A box without a caption gets the application's name.
    QTest::newRow("the framework's box: no caption") << "" << kTitle;
    for (const char* fixed : {"Error", "Success", "Warning", "Information", "Question"})
        QTest::newRow(fixed) << fixed << fixed;
}

// Captions are shown exactly as given; only an empty one becomes the
// application's name.
void WindowTest::captions()
{
    QFETCH(QString, caption);
    QFETCH(QString, shown);
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    // Goes through the window's own message path, so the caption recorded by the Bench is what a
    // user would read.
    dlg.ShowMessage({"text", caption.toStdString(), MessageIcon::Information, MessageRole::Notice});
    QCOMPARE(bench.shown.size(), size_t{1});
    QCOMPARE(bench.shown[0].caption, shown);
}

// Qt appends a set display name to every caption ("Error — ..."): none is set.
void WindowTest::noDisplayNameAppended()
{
    // The name belongs to the whole process and ConfigureApplication changes it, so it is put back
    // at the end for the tests that follow.
    const QString before = QGuiApplication::applicationName();
    ConfigureApplication();
    QCOMPARE(QGuiApplication::applicationName(), QString("tavro-update"));
    // Unset, the display name is the application name itself.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    QCoreApplication::setApplicationName(before);
}

void WindowTest::qtOptionsAreLeftToQt_data()
{
    QTest::addColumn<QStringList>("arguments");  // after the program name
    QTest::addColumn<QStringList>("ours");
    QTest::addColumn<QString>("withoutValue");  // a Qt option left without its value

    // This form uses up the next argument as its value, so both disappear and just the package is
    // left.
    QTest::newRow("-style Fusion") << QStringList{"-style", "Fusion", "p.DAT"} << QStringList{"p.DAT"} << QString();
    // With an equals sign the value is in the same argument. Dropping the next one as well would
    // lose an argument of ours, which the row below checks.
    QTest::newRow("-style=Fusion") << QStringList{"-style=Fusion"} << QStringList{} << QString();
    QTest::newRow("-stylesheet=FILE") << QStringList{"-stylesheet=a.qss", "--virtual", "d"}
                                      << QStringList{"--virtual", "d"} << QString();
    QTest::newRow("-platform with two dashes") << QStringList{"--platform", "offscreen"} << QStringList{} << QString();
    // -platform takes xcb with it, but -reverse has no value, so p.DAT right after it stays. The
    // order of ours is kept.
    QTest::newRow("-platform xcb among ours")
        << QStringList{"--serial", "S1", "-platform", "xcb", "-reverse", "p.DAT"} << QStringList{"--serial", "S1", "p.DAT"} << QString();
    QTest::newRow("ours stay, -v too") << QStringList{"-v", "--help", "--path", "P"}
                                       << QStringList{"-v", "--help", "--path", "P"} << QString();
    QTest::newRow("unknown stays, for our parser to refuse") << QStringList{"-x", "--nothing"}
                                                             << QStringList{"-x", "--nothing"} << QString();
    // Nothing follows that could be its value. The option is left in the list, and
    // QtOptionWithoutValue names it so that the program can report it.
    QTest::newRow("-style without a value") << QStringList{"-style"} << QStringList{"-style"} << QString("-style");
    // From -- on nothing is taken as an option, so a file called -style can still be given.
    QTest::newRow("after -- everything is a package") << QStringList{"--", "-style", "x"}
                                                      << QStringList{"--", "-style", "x"} << QString();
}

void WindowTest::qtOptionsAreLeftToQt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ours);
    QFETCH(QString, withoutValue);
    // The program's name leads both lists: the functions take the complete argument list and leave
    // its first entry alone.
    QCOMPARE(WithoutQtOptions(QStringList{"tavro-update"} + arguments), QStringList{"tavro-update"} + ours);
    QCOMPARE(QtOptionWithoutValue(QStringList{"tavro-update"} + arguments), withoutValue);
}

void WindowTest::busyInstrumentIsLookedForAgain_data()
{
    QTest::addColumn<bool>("gone");  // unplugged instead of let go
    QTest::newRow("let go") << false;
    QTest::newRow("unplugged") << true;
}

// Another program holds the instrument: the window looks again until it is
// free or gone, without a device event telling it to.
void WindowTest::busyInstrumentIsLookedForAgain()
{
    QFETCH(bool, gone);
    Bench bench;
    bench.Plug();
    // The instrument stays attached to the bench's backend and is listed through this wrapper, but
    // opening it fails as busy.
    HeldBackend held(bench.backend);
    bench.view = &held;
    CTavroUpdateDlg& dlg = bench.Open();
    // Present means free to use: a held instrument is busy and not present.
    QVERIFY(!dlg.IsDevicePresent());
    QVERIFY(dlg.IsDeviceBusy());
    // Busy is told as busy, not as absent, and Update says why it cannot start.
    QVERIFY(dlg.OpenPackage(bench.WritePackage("held.DAT")));
    QCOMPARE(QString::fromStdString(dlg.Guidance()), QString("<busy>"));
    dlg.OnUpdate();
    // One box, and it comes from OnUpdate: neither the start with a held instrument nor opening
    // the package shows any.
    QCOMPARE(bench.shown.size(), size_t{1});
    QCOMPARE(bench.shown.back().text, QString("<busy>"));
    QVERIFY(!dlg.IsUpdating());

    // In milliseconds of real time. Set low so that the test does not have to wait out the normal
    // interval.
    dlg.SetBusyRecheckInterval(10);
    // QTRY_VERIFY keeps the event loop running while it waits, which the window's timer needs. The
    // rising count proves the repeated looking.
    QTRY_VERIFY(held.enumerations > 3);  // still held: looked at again and again
    QVERIFY(dlg.IsDeviceBusy());
    if (gone)
        bench.Unplug();
    else
        held.held = false;
    QTRY_VERIFY(!dlg.IsDeviceBusy());
    // Both endings clear the busy state, but just the one that was let go leaves an instrument to
    // use.
    QCOMPARE(dlg.IsDevicePresent(), !gone);
    QCOMPARE(QString::fromStdString(dlg.Guidance()), gone ? QString("<absent><hold >A0< and >B0< then power on>")
                                                          : QString("<ready>"));

    // Free or gone: the looking stops.
    const int looked = held.enumerations;
    // Ten intervals of 10 ms: if the timer were still running, the count would have risen by now.
    QTest::qWait(100);
    QCOMPARE(held.enumerations, looked);
}

void WindowTest::pathTooltipAndDropHighlight_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("lit");
    QTest::newRow("a package") << "p.DAT" << true;
    QTest::newRow("lower-case extension") << "p.dat" << true;
    QTest::newRow("a text file") << "a.txt" << false;
    QTest::newRow("a directory") << "dir" << false;
}

// The path field shows the whole path on hover, and lights up while a file
// it would take is dragged over the window.
void WindowTest::pathTooltipAndDropHighlight()
{
    QFETCH(QString, item);
    QFETCH(bool, lit);
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    auto* field = qobject_cast<CSlideEdit*>(dlg.Control(IDC_EDIT_PACKAGE_PATH));
    QVERIFY(field);
    // A name of 124 characters with its extension. The tooltip has to give the whole path however
    // little of it the field can show.
    const std::string longName = std::string(120, 'n') + ".DAT";
    QVERIFY(dlg.OpenPackage(bench.WritePackage(longName)));
    QCOMPARE(field->toolTip(), QString::fromStdString(bench.Path(longName)));

    const std::string name = item.toStdString();
    if (name == "dir")
        std::filesystem::create_directory(bench.Path(name));
    else if (name == "a.txt")
        bench.WriteFile(name, "text");
    else
        bench.WritePackage(name);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(bench.Path(name)))});
    const QPoint at = field->geometry().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Sent to the dialog itself, at the field's centre. Bench::Drop sends to the child under the
    // pointer, so the two ways in are both covered.
    QApplication::sendEvent(&dlg, &enter);
    // The file is judged while it is still being dragged, by the same rules as a drop: text files
    // and directories do not light the field.
    QCOMPARE(field->IsDropHighlighted(), lit);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&dlg, &leave);
    QVERIFY(!field->IsDropHighlighted());

    QApplication::sendEvent(&dlg, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &drop);
    QVERIFY(!field->IsDropHighlighted());
    if (lit)
        QCOMPARE(field->toolTip(), QString::fromStdString(bench.Path(name)));
}

void WindowTest::runGuidance_data()
{
    QTest::addColumn<QString>("language");  // "shipped": the program's own Eng.ini
    QTest::addColumn<QStringList>("lines");  // the guidance as each part starts

    // The overall figures come from the sizes 10000, 150000 and 70000, 230000 in all: 10000 /
    // 230000 is 4.3 % and 160000 / 230000 is 69.6 %, both rounded down.
    const QStringList english{"Updating part 1 of 3 (A1 block writer)...\nThis part: 0%, overall: 0%",
                              "Updating part 2 of 3 (A2 parallel flash)...\nThis part: 0%, overall: 4%",
                              "Updating part 3 of 3 (C1 serial flash)...\nThis part: 0%, overall: 69%"};
    QTest::newRow("shipped Eng.ini") << "shipped" << english;
    // kLanguage has none of the run's keys, so the built-in English texts are used, and they are
    // the same as the shipped ones.
    QTest::newRow("a language file without the run's texts") << QString(kLanguage) << english;
    // In the first text %1 is the part, %2 the number of parts and %3 the chip's name, itself
    // translated. In the second %1 is the part's percentage and %2 the overall one.
    QTest::newRow("translated") << QString(kLanguage) + "IDS_UPDATING_PART=<%1/%2 %3>\nIDS_UPDATING_PERCENT=<%1 %2 pc>\n"
                                                        "IDS_CHIP_A1=<block>\nIDS_CHIP_A2=<parallel>\n"
                                                        "IDS_CHIP_C1=<serial>\n"
                                << QStringList{"<1/3 <block>>\n<0 0 pc>", "<2/3 <parallel>>\n<0 4 pc>",
                                               "<3/3 <serial>>\n<0 69 pc>"};
}

// During a run the guidance area says which part is updated and how far the
// whole update has come (parts weighed by their data); the bar keeps each
// part's own range. Afterwards the presence guidance is back.
void WindowTest::runGuidance()
{
    QFETCH(QString, language);
    QFETCH(QStringList, lines);
    Bench bench;
    if (language == "shipped")
        std::filesystem::copy_file(std::filesystem::path(TAVRO_SOURCE_DIR) / "Language" / "Eng.ini",
                                   bench.Path("run.ini"));
    else
        bench.WriteFile("run.ini", language.toStdString());
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open("run.ini");
    // 10000 + 150000 + 70000 bytes: part 2 starts at 4 %, part 3 at 69 %.
    QVERIFY(dlg.OpenPackage(bench.WriteThreePartPackage("three.DAT", {10000, 150000, 70000})));
    // The guidance for an instrument and a package that are ready, which has to return after the
    // run.
    const QString before = TextOf(dlg.Control(IDC_STC_GUIDANCE));

    QStringList atPartStart;
    connect(&dlg, &CTavroUpdateDlg::PartPosted, &dlg,
            [&]() { atPartStart.push_back(TextOf(dlg.Control(IDC_STC_GUIDANCE))); }, Qt::QueuedConnection);
    std::vector<int> overall;
    bool partMatchesBar = true;
    int barRestarts = 0;
    int lastBar = 0;
    connect(&dlg, &CTavroUpdateDlg::ProgressPosted, &dlg, [&]() {
        // The first line names the part and has digits of its own, so just what follows the line
        // break is searched for numbers.
        const QString text = TextOf(dlg.Control(IDC_STC_GUIDANCE));
        // The line's two numbers: the part's percentage, then the overall one.
        const QStringList numbers = text.section('\n', 1).split(QRegularExpression("[^0-9]+"), Qt::SkipEmptyParts);
        // A guidance text without two numbers is not the run's, and is passed over.
        if (numbers.size() == 2) {
            const int part = numbers[0].toInt();
            // A bar whose maximum is 0 would otherwise lead to a division by zero.
            const int range = std::max(dlg.ProgressBar()->maximum(), 1);
            partMatchesBar = partMatchesBar && part == dlg.ProgressBar()->value() * 100 / range;
            overall.push_back(numbers[1].toInt());
        }
        // The position falls just when a new part starts its own range. Three parts therefore give
        // at least two falls, which is what is asked for below.
        if (dlg.ProgressBar()->value() < lastBar)
            ++barRestarts;
        lastBar = dlg.ProgressBar()->value();
    }, Qt::QueuedConnection);

    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QCOMPARE(atPartStart, lines);
    // An empty list counts as sorted, and back() needs an element.
    QVERIFY(!overall.empty());
    // The overall figure may stand still but must not go back, even where the bar starts again.
    QVERIFY(std::is_sorted(overall.begin(), overall.end()));
    QVERIFY(overall.back() <= 100 && overall.back() >= 99);
    // Each part fills the bar from its own start: the bar is no overall one,
    // and the text's part percentage is what the bar shows.
    QVERIFY(barRestarts >= 2);
    QVERIFY(partMatchesBar);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_GUIDANCE)), before);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_GUIDANCE)), QString::fromStdString(dlg.Guidance()));
}

void WindowTest::overallPercent_data()
{
    QTest::addColumn<QList<qulonglong>>("bytes");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("parts");
    QTest::addColumn<qlonglong>("position");
    QTest::addColumn<qlonglong>("range");
    QTest::addColumn<int>("percent");

    // 230000 bytes in all; the percentages below are parts of this sum, rounded down.
    const QList<qulonglong> three{10000, 150000, 70000};
    QTest::newRow("start") << three << 0 << 3 << 0ll << 100ll << 0;
    // 5000 of 230000 bytes are 2.2 %.
    QTest::newRow("part 1 half done") << three << 0 << 3 << 50ll << 100ll << 2;
    // The range is still 0 before a part's first progress. It counts as nothing done, leaving the
    // 10000 bytes of part 1: 4.3 %.
    QTest::newRow("part 2 starts") << three << 1 << 3 << 0ll << 0ll << 4;
    // 10000 plus half of 150000 is 85000, and of 230000 that is 36.96 %: cut off to 36, not
    // rounded up to 37.
    QTest::newRow("part 2 half done") << three << 1 << 3 << 5ll << 10ll << 36;
    QTest::newRow("last part done") << three << 2 << 3 << 7ll << 7ll << 100;
    // The position is held to the range: 900 of 7 counts as 7 of 7.
    QTest::newRow("position past the range") << three << 2 << 3 << 900ll << 7ll << 100;
    // Held at 0 at the lower end, so the figure is the same 4 % as at the start of part 2.
    QTest::newRow("negative position") << three << 1 << 3 << -5ll << 10ll << 4;
    // Without sizes to weigh by, each part counts the same: one of two done and the second half
    // done is 1.5 / 2 = 75 %.
    QTest::newRow("no data: parts as steps") << QList<qulonglong>{0, 0} << 1 << 2 << 1ll << 2ll << 75;
    // An index past the last part counts all the data as written; nothing is read beyond the list.
    QTest::newRow("part beyond the list") << three << 5 << 3 << 0ll << 1ll << 100;
    // No parts and no range must give 0 and not divide by zero.
    QTest::newRow("nothing known") << QList<qulonglong>{} << 0 << 0 << 0ll << 0ll << 0;
}

void WindowTest::overallPercent()
{
    QFETCH(QList<qulonglong>, bytes);
    QFETCH(int, part);
    QFETCH(int, parts);
    QFETCH(qlonglong, position);
    QFETCH(qlonglong, range);
    QFETCH(int, percent);
    const std::vector<uint64_t> partBytes(bytes.begin(), bytes.end());
    QCOMPARE(OverallPercent(partBytes, size_t(part), size_t(parts), position, range), percent);
}

void WindowTest::shippedLanguageFileHasTheRunTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("part") << "IDS_UPDATING_PART" << "Updating part %1 of %2 (%3)...";
    // The percent sign after each placeholder belongs to the text; just %1 and %2 are replaced.
    QTest::newRow("percentages") << "IDS_UPDATING_PERCENT" << "This part: %1%, overall: %2%";
    QTest::newRow("A1") << "IDS_CHIP_A1" << "A1 block writer";
    QTest::newRow("A2") << "IDS_CHIP_A2" << "A2 parallel flash";
    QTest::newRow("C1") << "IDS_CHIP_C1" << "C1 serial flash";
    // Word for word the text that refusedCloseExplainsItself expects from a language file without
    // this key, so the two have to be changed together.
    QTest::newRow("refused close") << "IDS_CLOSE_WHILE_UPDATING"
                                   << "An update is running. Stopping it now could leave the instrument unusable "
                                      "until it is updated again, so this window stays open until the update has "
                                      "finished.";
}

// The texts the window falls back on are the ones Eng.ini ships, so a
// translator finds every one of them there.
void WindowTest::shippedLanguageFileHasTheRunTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    CIni shipped;
    shipped.SetFilePath(std::filesystem::path(TAVRO_SOURCE_DIR) / "Language" / "Eng.ini");
    QCOMPARE(QString::fromStdString(GetLangText(shipped, key.toStdString())), text);
}

// Closing during a run is refused, and says why.
void WindowTest::refusedCloseExplainsItself()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.OpenPackage(bench.WritePackage("run.DAT")));
    // Starts as true so that the test fails if the lambda never gets to try.
    bool closed = true;
    connect(&dlg, &CTavroUpdateDlg::ProgressPosted, &dlg, [&]() {
        // The refusal puts a box into shown, so this tries to close once and later progress
        // messages do nothing.
        if (bench.shown.empty())
            closed = dlg.close();
    }, Qt::QueuedConnection);
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QVERIFY(!closed);
    // The warning came first and the success after it: the run went on to its end past the refused
    // close.
    QCOMPARE(bench.shown.size(), size_t{2});
    QCOMPARE(bench.shown[0].caption, QString("Warning"));
    QCOMPARE(bench.shown[0].icon, MessageIcon::Warning);
    QCOMPARE(bench.shown[0].text,
             QString("An update is running. Stopping it now could leave the instrument unusable until it is updated "
                     "again, so this window stays open until the update has finished."));
    QCOMPARE(bench.shown[1].caption, QString("Success"));
    QVERIFY(dlg.isVisible());
    // Once the run is over the window closes without a word.
    QVERIFY(dlg.close());
    // The count has not changed, so closing an idle window shows no box.
    QCOMPARE(bench.shown.size(), size_t{2});
}

// Creates the QApplication the widgets need before the slots run, and returns the number of
// failures as the exit code.
QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
