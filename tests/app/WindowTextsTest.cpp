// What the window takes from its language file and from the program's
// set-up: its texts, the USB ids and the icon, the captions of its boxes,
// the options left to Qt, where the language file is found, and the About
// box.

#include "WindowBench.h"
#include "app/AboutDlg.h"
#include "app/DialogTemplate.h"
#include "app/QtArguments.h"
#include "app/TavroUpdateApp.h"
#include "lang/Ini.h"

using namespace tavro;
using namespace tavro::test;

// Drives the update window through a test bench and compares what it shows with expected tables.
// Qt Test pairs each slot with the slot of the same name ending in _data, and runs it once per
// row, with QFETCH reading the columns by name. Most window tests make a new Bench, write a
// language file into its directory, open the dialog on it and then read the controls or
// bench.shown. The others call the helper functions directly, without a window. The current
// directory and the application name belong to the whole process, so the tests that change them
// also put them back.
class WindowTextsTest : public QObject {
    Q_OBJECT

private slots:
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
    void shippedLanguageFileHasTheRunTexts_data();
    void shippedLanguageFileHasTheRunTexts();
    void languageFileLocation_data();
    void languageFileLocation();
    void aboutBox();
};

void WindowTextsTest::languageTexts_data()
{
    QTest::addColumn<QString>("file");  // empty: no file at all
    QTest::addColumn<QStringList>("texts");  // caption, group 1, group 2, model label, version label

    QTest::newRow("every key") << QString(kLanguage)
                               << QStringList{"Caption from the file", "Group one", "Group two", "Model:", "Version:"};
    // Without a caption the window carries the application's name.
    QTest::newRow("no [StringTable]") << QString("[Config]\nIDC_VID=1209\n")
                                      << QStringList{kTitle, "", "", "", ""};
    // The empty string makes the test skip writing test.ini, though the window is still opened
    // with that name.
    QTest::newRow("no file") << QString() << QStringList{kTitle, "", "", "", ""};
    // The last expected text is empty: IDC_STC_VERSION does not fill the version label. The
    // doubled backslash puts a backslash and an n into the file, and the label must show them as a
    // real line break.
    QTest::newRow("version key spelled VERSION")
        << QString("[StringTable]\nIDS_STRING_CAPTION=C\nIDC_STC_VERSION=Version:\nIDC_STC_PRO_MODEL=Two\\nlines\n")
        << QStringList{"C", "", "", "Two\nlines", ""};
}

void WindowTextsTest::languageTexts()
{
    QFETCH(QString, file);
    QFETCH(QStringList, texts);
    Bench bench;
    if (!file.isEmpty())
        bench.WriteFile("test.ini", file.toStdString());
    CTavroUpdateDlg& dlg = bench.Open("test.ini");
    // The order of texts is fixed by the column: index 0 is the window title, 1 to 4 are the
    // controls below.
    QCOMPARE(dlg.windowTitle(), texts[0]);
    QCOMPARE(TextOf(dlg.Control(IDC_GROUP_STEP1)), texts[1]);
    QCOMPARE(TextOf(dlg.Control(IDC_GROUP_STEP2)), texts[2]);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_PRODUCT_MODEL)), texts[3]);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_SOFTWARE_VERSION)), texts[4]);
}

void WindowTextsTest::usbIdsFromConfig_data()
{
    QTest::addColumn<QString>("vid");
    QTest::addColumn<uint>("expected");
    QTest::addColumn<bool>("refused");  // an error box names the value
    QTest::newRow("plain hex") << "0A1B" << 0x0A1Bu << false;
    QTest::newRow("0x prefix, lower case") << "0x0a1b" << 0x0A1Bu << false;
    QTest::newRow("empty keeps the built-in id") << "" << 0x1209u << false;
    // Reading only the leading digits would give 0x12, so the expected 0x1209 also rules out a
    // half-read value.
    QTest::newRow("not hexadecimal") << "12G4" << 0x1209u << true;
    // 0x11209 cut to 16 bits is 0x1209, the same as the built-in id. The id alone therefore cannot
    // tell a cut value from a refused one; the error box expected by the last column does.
    QTest::newRow("more than 16 bits") << "11209" << 0x1209u << true;
}

void WindowTextsTest::usbIdsFromConfig()
{
    QFETCH(QString, vid);
    QFETCH(uint, expected);
    QFETCH(bool, refused);
    Bench bench;
    // The returned path is kept because the error text must name the file. IDC_PID is valid in
    // every row, so a refused vendor id must not stop the product id from being taken.
    const std::string file =
        bench.WriteFile("ids.ini", "[Config]\nIDC_VID=" + vid.toStdString() + "\nIDC_PID=0C0D\n");
    bench.Open("ids.ini");
    // Handles events already posted, so that a box put off to the event loop is counted below too.
    QCoreApplication::processEvents();
    QCOMPARE(g_usbVendorId, expected);
    QCOMPARE(g_usbProductId, 0x0C0Du);
    // A failed QCOMPARE leaves the test, so shown[0] is read below only when there is exactly one
    // box.
    QCOMPARE(bench.shown.size(), size_t(refused ? 1 : 0));
    if (refused) {
        QCOMPARE(bench.shown[0].text, "IDC_VID=" + vid + " in " + QString::fromStdString(file) +
                                          " is not a 16-bit hexadecimal USB id");
        QCOMPARE(bench.shown[0].caption, QString("Error"));
        QCOMPARE(bench.shown[0].icon, MessageIcon::Error);
    }
}

void WindowTextsTest::configIcon_data()
{
    QTest::addColumn<QString>("value");      // IDC_ICON; %1 stands for the language file's directory
    QTest::addColumn<bool>("cwdHasIcon");    // the current directory holds an icon.png of its own
    QTest::addColumn<bool>("loaded");
    QTest::newRow("absolute path") << "%1/icon.png" << false << true;
    QTest::newRow("relative, beside the language file") << "icon.png" << false << true;
    QTest::newRow("relative, in a subdirectory of it") << "icons/icon.png" << false << true;
    // other.png is written to the current directory only, so this row would load an icon if
    // relative paths were resolved from there.
    QTest::newRow("relative, only in the current directory") << "other.png" << true << false;
    QTest::newRow("missing file") << "%1/none.png" << false << false;
    QTest::newRow("not an icon") << "%1/Eng.ini" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

// The icon IDC_ICON names is the window's and the About box's; without one
// both show the program's own icon, never an empty square.
void WindowTextsTest::configIcon()
{
    QFETCH(QString, value);
    QFETCH(bool, cwdHasIcon);
    QFETCH(bool, loaded);
    const QColor fixture(200, 0, 100);
    // The image is one solid colour, so its middle pixel identifies it, and its size matches the
    // 32 by 32 pixmap asked of the window icon below.
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(fixture);
    Bench bench;
    red.save(QString::fromStdString(bench.Path("icon.png")));
    // QImage::save does not create directories, so this one has to exist before the second copy is
    // written.
    QDir(bench.dir.path()).mkdir("icons");
    red.save(QString::fromStdString(bench.Path("icons/icon.png")));
    // Becomes the current directory while the window opens; it stays empty unless the row asks for
    // an icon there.
    QTemporaryDir elsewhere;
    if (cwdHasIcon)
        red.save(QDir(elsewhere.path()).filePath("other.png"));
    bench.WriteFile("icon.ini",
                    "[Config]\nIDC_ICON=" + QString(value).replace("%1", bench.dir.path()).toStdString() + "\n");
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    CTavroUpdateDlg& dlg = bench.Open("icon.ini");
    // Put back before the first check, because a failing check returns at once and would leave
    // later tests in a temporary directory that is then deleted.
    QDir::setCurrent(before);
    QCOMPARE(!dlg.ConfigIcon().isNull(), loaded);

    // Samples the middle pixel.
    auto colourOf = [](const QPixmap& pixmap) {
        return pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
    };
    QVERIFY(!dlg.windowIcon().isNull());
    // Works in both directions: with loaded false the colour must differ from the fixture, which
    // shows that another icon took its place.
    QCOMPARE(colourOf(dlg.windowIcon().pixmap(32, 32)) == fixture, loaded);
    CAboutDlg about(dlg.ShownIcon());
    auto* icon = qobject_cast<QLabel*>(about.Control(IDC_ABOUT_ICON));
    // Stops the test here if the control is missing or not a label, before the pointer is used.
    QVERIFY(icon);
    QVERIFY(!icon->pixmap().isNull());
    QCOMPARE(colourOf(icon->pixmap()) == fixture, loaded);
}

void WindowTextsTest::captions_data()
{
    QTest::addColumn<QString>("caption");  // as the run gives it
    QTest::addColumn<QString>("shown");
    QTest::newRow("the framework's box: no caption") << "" << kTitle;
    // One string serves as row name, given caption and expected caption, since these must come
    // through unchanged.
    for (const char* fixed : {"Error", "Success", "Warning", "Information", "Question"})
        QTest::newRow(fixed) << fixed << fixed;
}

// Captions are shown exactly as given; only an empty one becomes the
// application's name.
void WindowTextsTest::captions()
{
    QFETCH(QString, caption);
    QFETCH(QString, shown);
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    dlg.ShowMessage({"text", caption.toStdString(), MessageIcon::Information, MessageRole::Notice});
    QCOMPARE(bench.shown.size(), size_t{1});
    QCOMPARE(bench.shown[0].caption, shown);
}

// Qt appends a set display name to every caption ("Error — ..."): none is set.
void WindowTextsTest::noDisplayNameAppended()
{
    // ConfigureApplication changes the name of the one application object that all tests share, so
    // the old name is kept for the end.
    const QString before = QGuiApplication::applicationName();
    ConfigureApplication();
    QCOMPARE(QGuiApplication::applicationName(), QString("tavro-update"));
    // Unset, the display name is the application name itself.
    QCOMPARE(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    QCoreApplication::setApplicationName(before);
}

void WindowTextsTest::qtOptionsAreLeftToQt_data()
{
    QTest::addColumn<QStringList>("arguments");  // after the program name
    QTest::addColumn<QStringList>("ours");
    QTest::addColumn<QString>("withoutValue");  // a Qt option left without its value

    QTest::newRow("-style Fusion") << QStringList{"-style", "Fusion", "p.DAT"} << QStringList{"p.DAT"} << QString();
    // With an equals sign the value is part of the same argument, so just one argument is removed.
    QTest::newRow("-style=Fusion") << QStringList{"-style=Fusion"} << QStringList{} << QString();
    QTest::newRow("-stylesheet=FILE") << QStringList{"-stylesheet=a.qss", "--virtual", "d"}
                                      << QStringList{"--virtual", "d"} << QString();
    QTest::newRow("-platform with two dashes") << QStringList{"--platform", "offscreen"} << QStringList{} << QString();
    // -platform takes xcb with it, but -reverse has no value, so the p.DAT after it must stay.
    QTest::newRow("-platform xcb among ours")
        << QStringList{"--serial", "S1", "-platform", "xcb", "-reverse", "p.DAT"} << QStringList{"--serial", "S1", "p.DAT"} << QString();
    QTest::newRow("ours stay, -v too") << QStringList{"-v", "--help", "--path", "P"}
                                       << QStringList{"-v", "--help", "--path", "P"} << QString();
    QTest::newRow("unknown stays, for our parser to refuse") << QStringList{"-x", "--nothing"}
                                                             << QStringList{"-x", "--nothing"} << QString();
    // With nothing after it the option is not removed, and QtOptionWithoutValue reports it by
    // name.
    QTest::newRow("-style without a value") << QStringList{"-style"} << QStringList{"-style"} << QString("-style");
    // The same -style that is removed elsewhere stays here, and it is not reported as lacking a
    // value.
    QTest::newRow("after -- everything is a package") << QStringList{"--", "-style", "x"}
                                                      << QStringList{"--", "-style", "x"} << QString();
}

void WindowTextsTest::qtOptionsAreLeftToQt()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, ours);
    QFETCH(QString, withoutValue);
    // Both functions get the whole list with the program name first, and that name must survive
    // the filtering.
    QCOMPARE(WithoutQtOptions(QStringList{"tavro-update"} + arguments), QStringList{"tavro-update"} + ours);
    QCOMPARE(QtOptionWithoutValue(QStringList{"tavro-update"} + arguments), withoutValue);
}

void WindowTextsTest::shippedLanguageFileHasTheRunTexts_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    // The placeholders are compared unfilled, exactly as they stand in the file.
    QTest::newRow("part") << "IDS_UPDATING_PART" << "Updating part %1 of %2 (%3)...";
    QTest::newRow("percentages") << "IDS_UPDATING_PERCENT" << "This part: %1%, overall: %2%";
    QTest::newRow("A1") << "IDS_CHIP_A1" << "A1 block writer";
    QTest::newRow("A2") << "IDS_CHIP_A2" << "A2 parallel flash";
    QTest::newRow("C1") << "IDS_CHIP_C1" << "C1 serial flash";
    QTest::newRow("refused close") << "IDS_CLOSE_WHILE_UPDATING"
                                   << "An update is running. Stopping it now could leave the instrument unusable "
                                      "until it is updated again, so this window stays open until the update has "
                                      "finished.";
}

// The texts the window falls back on are the ones Eng.ini ships, so a
// translator finds every one of them there.
void WindowTextsTest::shippedLanguageFileHasTheRunTexts()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    CIni shipped;
    // Reads the file in the source tree, not one written by a bench, so rewording one of these
    // texts there means changing its row here as well.
    shipped.SetFilePath(std::filesystem::path(TAVRO_SOURCE_DIR) / "Language" / "Eng.ini");
    QCOMPARE(QString::fromStdString(GetLangText(shipped, key.toStdString())), text);
}

void WindowTextsTest::languageFileLocation_data()
{
    QTest::addColumn<bool>("beside");
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QString>("found");
    // Both files exist in this row, so it settles the order: the one beside the executable wins.
    QTest::newRow("beside the executable") << true << true << "app";
    QTest::newRow("installed only") << false << true << "share";
    // Even with no file to find, a path comes back, and it is the one beside the executable.
    QTest::newRow("neither") << false << false << "app";
}

void WindowTextsTest::languageFileLocation()
{
    QFETCH(bool, beside);
    QFETCH(bool, installed);
    QFETCH(QString, found);
    QTemporaryDir dir;
    const std::filesystem::path root = dir.path().toStdString();
    // Both Language directories are made in every row, so only the presence of Eng.ini itself can
    // decide the result.
    for (auto [place, present] : {std::pair{"app", beside}, std::pair{"share", installed}}) {
        std::filesystem::create_directories(root / place / "Language");
        if (present)
            std::ofstream(root / place / "Language" / "Eng.ini") << "[StringTable]\n";
    }
    QCOMPARE(FindLanguageFile(root / "app", root / "share"), root / found.toStdString() / "Language" / "Eng.ini");
}

void WindowTextsTest::aboutBox()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    int shown = 0;
    // The presenter counts requests in place of showing a box.
    dlg.SetAboutPresenter([&shown]() { ++shown; });
    QTest::keyClick(&dlg, Qt::Key_F1);
    dlg.OnSysCommand(IDM_ABOUTBOX | 0x3);  // the low four bits do not count
    dlg.OnSysCommand(0xF060);              // another system command
    // One from F1 and one from the About command with its low bits set; the other command adds
    // none.
    QCOMPARE(shown, 2);

    CAboutDlg about(QIcon{});
    // The expected size is worked out from the dialog's own font, so the check does not depend on
    // which font the machine provides.
    const DialogBaseUnits base = BaseUnitsOf(about.font());
    QCOMPARE(about.size(), DialogUnitsToPixels(AboutDialogTemplate().units, base));
    QCOMPARE(about.windowTitle(), kTitle);  // its template's caption is empty
    QCOMPARE(TextOf(about.Control(IDC_ABOUT_VERSION)), QString("Version 1.0.0"));
    QVERIFY(about.Control(IDC_ABOUT_OK));
}

// Supplies main with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(WindowTextsTest)
#include "WindowTextsTest.moc"
