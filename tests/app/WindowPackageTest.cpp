// Opening packages in the window: through Browse and by dropping them on it
// (and the rules a dropped name is judged by), the path field's tooltip and
// drop highlight, and a refused package that leaves the window as it was.

#include "WindowBench.h"
#include "app/DropRules.h"
#include "controls/SlideEdit.h"

using namespace tavro;
using namespace tavro::test;

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills a table first,
// and the slot without that ending then runs once per row. The tests each build their own Bench,
// so no window, package or message is carried from one to the next.
class WindowPackageTest : public QObject {
    Q_OBJECT

private slots:
    void rejectedPackageLeavesWindowAsItWas();
    void unwritablePackageIsRefusedWhenOpened();
    void browse();
    void drops_data();
    void drops();
    void dropRules_data();
    void dropRules();
    void pathTooltipAndDropHighlight_data();
    void pathTooltipAndDropHighlight();
};

void WindowPackageTest::rejectedPackageLeavesWindowAsItWas()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    const std::string good = bench.WritePackage("good.DAT", {"X1", "", ""});
    QVERIFY(dlg.OpenPackage(good));
    const std::string guidance = dlg.Guidance();

    // A file that exists and can be read but whose 600 bytes are no package, so the header check
    // refuses it. The missing file below fails earlier, at opening, and so gets the other message.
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
    // Both sides are checked: the fields the user reads and the package object an update would
    // use. A refused file that changed just one of them would show one package and write another.
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_PACKAGE_PATH)), QString::fromStdString(good));
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_PRODUCT_MODEL)), QString("TV-100"));
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_SOFTWARE_VERSION)), QString("2.1.7"));
    QCOMPARE(dlg.Package().m_strPackagePath, good);
    QCOMPARE(dlg.Package().m_strChipTag[0], std::string("A1"));
    QCOMPARE(dlg.Guidance(), guidance);
}

// A package whose A2 part is larger than its chip would write part 1 and
// fail in part 2: it is refused when opened, naming the part, and the package
// shown before stays the one an update would use.
void WindowPackageTest::unwritablePackageIsRefusedWhenOpened()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    const std::string good = bench.WriteThreePartPackage("good.DAT", {1000, 1000, 1000});
    QVERIFY(dlg.OpenPackage(good));
    // The sizes belong to A1, A2 and C1 in that order. Just the middle one is raised, from 1000 to
    // 300000, which is why the message has to say part 2/3.
    const std::string oversized = bench.WriteThreePartPackage("oversized.DAT", {1000, 300000, 1000});
    QVERIFY(!dlg.OpenPackage(oversized));
    QCOMPARE(bench.shown.size(), size_t{1});
    QCOMPARE(bench.shown[0].text,
             QString("The update package cannot be written (part 2/3, A2 parallel flash): not enough sector size"));
    QCOMPARE(bench.shown[0].caption, QString("Error"));
    QCOMPARE(dlg.Package().m_strPackagePath, good);
    QCOMPARE(TextOf(dlg.Control(IDC_EDIT_PACKAGE_PATH)), QString::fromStdString(good));
}

void WindowPackageTest::browse()
{
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    const std::string package = bench.WritePackage("b.DAT");
    QString answer;
    // The lambda holds answer by reference, so one presenter serves both calls: it returns an
    // empty string first, as a cancelled file dialog does, and the package's path once answer is
    // assigned.
    dlg.SetBrowsePresenter([&answer]() { return answer; });
    dlg.OnBrowse();  // cancelled
    QVERIFY(dlg.Package().m_strPackagePath.empty());
    answer = QString::fromStdString(package);
    dlg.OnBrowse();
    QCOMPARE(dlg.Package().m_strPackagePath, package);
    QVERIFY(bench.shown.empty());
}

void WindowPackageTest::drops_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("opened");  // empty: nothing opened

    QTest::newRow("a .DAT file") << QStringList{"p.DAT"} << "p.DAT";
    QTest::newRow("lower-case extension") << QStringList{"p.dat"} << "p.dat";
    // Without a dot the whole name counts as the extension (the "no dot" row of dropRules), so DAT
    // passes the extension rule while "package" in the last row does not.
    QTest::newRow("a file named DAT, judged by content") << QStringList{"DAT"} << "DAT";
    // Directories are skipped and the first item that is not one decides alone: a.txt ends the
    // search, so b.DAT behind it is not tried.
    QTest::newRow("directory, a.txt, b.DAT: a.txt taken and ignored")
        << QStringList{"dir", "a.txt", "b.DAT"} << "";
    QTest::newRow("directories then a package") << QStringList{"dir", "dir2", "b.DAT"} << "b.DAT";
    QTest::newRow("only directories") << QStringList{"dir"} << "";
    QTest::newRow("no extension") << QStringList{"package"} << "";
}

void WindowPackageTest::drops()
{
    QFETCH(QStringList, items);
    QFETCH(QString, opened);
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    std::vector<std::string> names;
    for (const QString& item : items) {
        const std::string name = item.toStdString();
        // A prefix test: it matches both "dir" and "dir2". Apart from a.txt the other names get a
        // valid package, so a row that opens nothing is refused for its name and not for its
        // content.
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
    // A drop that is not taken is passed over silently, without a message.
    QVERIFY(bench.shown.empty());
}

void WindowPackageTest::dropRules_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension");
    // The dot in the directory b.c must not be taken for the start of the extension, so the path
    // is cut off before the dot is looked for.
    QTest::newRow("slash") << "/a/b.c/pkg.DAT" << "pkg" << "DAT";
    QTest::newRow("backslash only") << "C:\\dir\\pkg.DAT" << "pkg" << "DAT";
    // Cutting at the backslash would leave "b/c.d" and the name "b/c". With a slash present the
    // backslash is part of a directory name.
    QTest::newRow("slash wins over backslash") << "a\\b/c.d" << "c" << "d";
    QTest::newRow("no dot") << "/x/DAT" << "DAT" << "DAT";
    QTest::newRow("last dot") << "v1.2.dat" << "v1.2" << "dat";
    QTest::newRow("trailing dot") << "x." << "x" << "";
}

void WindowPackageTest::dropRules()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, extension);
    const SplitName split = SplitFileName(path.toStdString());
    QCOMPARE(QString::fromStdString(split.name), name);
    QCOMPARE(QString::fromStdString(split.extension), extension);
}

void WindowPackageTest::pathTooltipAndDropHighlight_data()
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
void WindowPackageTest::pathTooltipAndDropHighlight()
{
    QFETCH(QString, item);
    QFETCH(bool, lit);
    Bench bench;
    CTavroUpdateDlg& dlg = bench.Open();
    auto* field = qobject_cast<CSlideEdit*>(dlg.Control(IDC_EDIT_PACKAGE_PATH));
    QVERIFY(field);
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
    QApplication::sendEvent(&dlg, &enter);
    QCOMPARE(field->IsDropHighlighted(), lit);
    QDragLeaveEvent leave;
    QApplication::sendEvent(&dlg, &leave);
    QVERIFY(!field->IsDropHighlighted());

    // The enter event is sent a second time because the leave before it put the highlight out. For
    // a lit row the field is lit again here, so the check after the drop shows that dropping
    // clears it too.
    QApplication::sendEvent(&dlg, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&dlg, &drop);
    QVERIFY(!field->IsDropHighlighted());
    // Until here the tooltip held the path with the long name. It changes just for items the
    // window opens.
    if (lit)
        QCOMPARE(field->toolTip(), QString::fromStdString(bench.Path(name)));
}

// The class with Q_OBJECT stands in a .cpp file, so the code moc generates for it has to be
// included after it, or the program does not link.
QTEST_MAIN(WindowPackageTest)
#include "WindowPackageTest.moc"
