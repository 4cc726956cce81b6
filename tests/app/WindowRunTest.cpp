// A run in the window against the in-process virtual instrument, in virtual
// time so the protocol's waits cost nothing: the keys that start it, the bar
// and the guidance during it, its outcome, and closing or ending the program
// while it runs.

#include "WindowBench.h"
#include "app/RunGuidance.h"
#include "common/Paths.h"
#include "update/StopGate.h"

#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>

using namespace tavro;
using namespace tavro::test;

class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void progress_data();
    void progress();
    void wholeRun();
    void failedRunReturnsToIdle();
    void runGuidance_data();
    void runGuidance();
    void overallPercent_data();
    void overallPercent();
    void refusedCloseExplainsItself();
    void whileRunningTheWindowKeepsOut();
    void closeRemovesTemporaryFiles();
    void terminationStopsTheRunAndCloses();
};

void WindowRunTest::keys_data()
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

void WindowRunTest::keys()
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

void WindowRunTest::progress_data()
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

void WindowRunTest::progress()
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

void WindowRunTest::wholeRun()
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
    other.setGeometry(dlg.geometry().right() + 20, dlg.geometry().top(), 120, 30);
    other.show();
    QVERIFY(QTest::qWaitForWindowExposed(&other));
    QSignalSpy otherClicked(&other, &QPushButton::clicked);
    int browsed = 0;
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
    struct Seen {
        bool updating, barVisible, buttonVisible, grabbed, appCursor, waitCursor;
    };
    auto seeNow = [&]() {
        QWidget* under = dlg.childAt(browseAt);
        return Seen{dlg.IsUpdating(), dlg.ProgressBar()->isVisible(), dlg.UpdateButton()->isVisible(),
                    QWidget::mouseGrabber() != nullptr, QApplication::overrideCursor() != nullptr,
                    under && under->cursor().shape() == Qt::WaitCursor};
    };
    std::vector<Seen> duringProgress;
    connect(&dlg, &CTavroUpdateDlg::ProgressPosted, &dlg, [&]() {
        duringProgress.push_back(seeNow());
        if (duringProgress.size() == 1) {
            click(other, other.rect().center());
            click(dlg, browseAt);
        }
    }, Qt::QueuedConnection);
    // ...and while it shows a message: the user can reach the box.
    std::vector<Seen> duringMessage;
    bench.onMessage = [&]() { duringMessage.push_back(seeNow()); };

    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));

    QVERIFY(!duringProgress.empty());
    for (const Seen& s : duringProgress) {
        QVERIFY(s.updating && s.barVisible && !s.buttonVisible);
        QVERIFY(!s.grabbed && !s.appCursor && s.waitCursor);
    }
    QCOMPARE(otherClicked.count(), 1);
    QCOMPARE(browsed, 0);
    QCOMPARE(duringMessage.size(), size_t{1});
    QVERIFY(duringMessage[0].updating && duringMessage[0].barVisible);
    QVERIFY(!duringMessage[0].grabbed && !duringMessage[0].appCursor);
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
    QVERIFY(!seeNow().waitCursor);
    click(dlg, browseAt);
    QCOMPARE(browsed, 1);
    QCOMPARE(dlg.Package().m_strProductModel, std::string("TV-100"));
}

void WindowRunTest::failedRunReturnsToIdle()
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

void WindowRunTest::runGuidance_data()
{
    QTest::addColumn<QString>("language");  // "shipped": the program's own Eng.ini
    QTest::addColumn<QStringList>("lines");  // the guidance as each part starts

    const QStringList english{"Updating part 1 of 3 (A1 block writer)...\nThis part: 0%, overall: 0%",
                              "Updating part 2 of 3 (A2 parallel flash)...\nThis part: 0%, overall: 4%",
                              "Updating part 3 of 3 (C1 serial flash)...\nThis part: 0%, overall: 69%"};
    QTest::newRow("shipped Eng.ini") << "shipped" << english;
    QTest::newRow("a language file without the run's texts") << QString(kLanguage) << english;
    QTest::newRow("translated") << QString(kLanguage) + "IDS_UPDATING_PART=<%1/%2 %3>\nIDS_UPDATING_PERCENT=<%1 %2 pc>\n"
                                                        "IDS_CHIP_A1=<block>\nIDS_CHIP_A2=<parallel>\n"
                                                        "IDS_CHIP_C1=<serial>\n"
                                << QStringList{"<1/3 <block>>\n<0 0 pc>", "<2/3 <parallel>>\n<0 4 pc>",
                                               "<3/3 <serial>>\n<0 69 pc>"};
}

// During a run the guidance area says which part is updated and how far the
// whole update has come (parts weighed by their data); the bar keeps each
// part's own range. Afterwards the presence guidance is back.
void WindowRunTest::runGuidance()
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
    const QString before = TextOf(dlg.Control(IDC_STC_GUIDANCE));

    QStringList atPartStart;
    connect(&dlg, &CTavroUpdateDlg::PartPosted, &dlg,
            [&]() { atPartStart.push_back(TextOf(dlg.Control(IDC_STC_GUIDANCE))); }, Qt::QueuedConnection);
    std::vector<int> overall;
    bool partMatchesBar = true;
    int barRestarts = 0;
    int lastBar = 0;
    connect(&dlg, &CTavroUpdateDlg::ProgressPosted, &dlg, [&]() {
        const QString text = TextOf(dlg.Control(IDC_STC_GUIDANCE));
        // The line's two numbers: the part's percentage, then the overall one.
        const QStringList numbers = text.section('\n', 1).split(QRegularExpression("[^0-9]+"), Qt::SkipEmptyParts);
        if (numbers.size() == 2) {
            const int part = numbers[0].toInt();
            const int range = std::max(dlg.ProgressBar()->maximum(), 1);
            partMatchesBar = partMatchesBar && part == dlg.ProgressBar()->value() * 100 / range;
            overall.push_back(numbers[1].toInt());
        }
        if (dlg.ProgressBar()->value() < lastBar)
            ++barRestarts;
        lastBar = dlg.ProgressBar()->value();
    }, Qt::QueuedConnection);

    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QCOMPARE(atPartStart, lines);
    QVERIFY(!overall.empty());
    QVERIFY(std::is_sorted(overall.begin(), overall.end()));
    QVERIFY(overall.back() <= 100 && overall.back() >= 99);
    // Each part fills the bar from its own start: the bar is no overall one,
    // and the text's part percentage is what the bar shows.
    QVERIFY(barRestarts >= 2);
    QVERIFY(partMatchesBar);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_GUIDANCE)), before);
    QCOMPARE(TextOf(dlg.Control(IDC_STC_GUIDANCE)), QString::fromStdString(dlg.Guidance()));
}

void WindowRunTest::overallPercent_data()
{
    QTest::addColumn<QList<qulonglong>>("bytes");
    QTest::addColumn<int>("part");
    QTest::addColumn<int>("parts");
    QTest::addColumn<qlonglong>("position");
    QTest::addColumn<qlonglong>("range");
    QTest::addColumn<int>("percent");

    const QList<qulonglong> three{10000, 150000, 70000};
    QTest::newRow("start") << three << 0 << 3 << 0ll << 100ll << 0;
    QTest::newRow("part 1 half done") << three << 0 << 3 << 50ll << 100ll << 2;
    QTest::newRow("part 2 starts") << three << 1 << 3 << 0ll << 0ll << 4;
    QTest::newRow("part 2 half done") << three << 1 << 3 << 5ll << 10ll << 36;
    QTest::newRow("last part done") << three << 2 << 3 << 7ll << 7ll << 100;
    QTest::newRow("position past the range") << three << 2 << 3 << 900ll << 7ll << 100;
    QTest::newRow("negative position") << three << 1 << 3 << -5ll << 10ll << 4;
    QTest::newRow("no data: parts as steps") << QList<qulonglong>{0, 0} << 1 << 2 << 1ll << 2ll << 75;
    QTest::newRow("part beyond the list") << three << 5 << 3 << 0ll << 1ll << 100;
    QTest::newRow("nothing known") << QList<qulonglong>{} << 0 << 0 << 0ll << 0ll << 0;
}

void WindowRunTest::overallPercent()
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

// Closing during a run is refused, and says why.
void WindowRunTest::refusedCloseExplainsItself()
{
    Bench bench;
    bench.Plug();
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(dlg.OpenPackage(bench.WritePackage("run.DAT")));
    bool closed = true;
    connect(&dlg, &CTavroUpdateDlg::ProgressPosted, &dlg, [&]() {
        if (bench.shown.empty())
            closed = dlg.close();
    }, Qt::QueuedConnection);
    QCOMPARE(bench.RunToEnd(), int(RunOutcome::Succeeded));
    QVERIFY(!closed);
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
    QCOMPARE(bench.shown.size(), size_t{2});
}

void WindowRunTest::whileRunningTheWindowKeepsOut()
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

void WindowRunTest::closeRemovesTemporaryFiles()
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

void WindowRunTest::terminationStopsTheRunAndCloses()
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

QTEST_MAIN(WindowRunTest)
#include "WindowRunTest.moc"
