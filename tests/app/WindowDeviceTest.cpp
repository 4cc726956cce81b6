// The window and the instrument's presence, against the in-process virtual
// instrument: guidance and the Update picture as it comes and goes, the one
// chosen among several, a busy one looked for again, and the device monitor
// that tells the window of changes.

#include "WindowBench.h"
#include "app/DeviceMonitor.h"
#include "usb/ArrivalWatch.h"
#include "usb/ChosenBackend.h"

using namespace tavro;
using namespace tavro::test;

namespace {

// Another program that holds the instrument for a while: opens fail as busy.
class HeldBackend : public HidBackend {
public:
    explicit HeldBackend(HidBackend& inner) : m_inner(inner) {}
    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override
    {
        ++enumerations;
        return m_inner.Enumerate(vendorId, productId);
    }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override
    {
        if (held) {
            if (failure) {
                failure->busy = true;
                failure->text = "held by another program";
            }
            return nullptr;
        }
        return m_inner.Open(device, failure);
    }
    bool held = true;
    int enumerations = 0;

private:
    HidBackend& m_inner;
};

} // namespace

class WindowDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void startupWithInstrumentShowsActiveImage();
    void chosenAmongSeveral();
    void guidance_data();
    void guidance();
    void busyInstrumentIsLookedForAgain_data();
    void busyInstrumentIsLookedForAgain();
    void pollingSeesDevicesComeAndGo();
    void udevWithoutDaemonPolls();
};

void WindowDeviceTest::startupWithInstrumentShowsActiveImage()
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
void WindowDeviceTest::chosenAmongSeveral()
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

void WindowDeviceTest::guidance_data()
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

void WindowDeviceTest::guidance()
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

void WindowDeviceTest::busyInstrumentIsLookedForAgain_data()
{
    QTest::addColumn<bool>("gone");  // unplugged instead of let go
    QTest::newRow("let go") << false;
    QTest::newRow("unplugged") << true;
}

// Another program holds the instrument: the window looks again until it is
// free or gone, without a device event telling it to.
void WindowDeviceTest::busyInstrumentIsLookedForAgain()
{
    QFETCH(bool, gone);
    Bench bench;
    bench.Plug();
    HeldBackend held(bench.backend);
    bench.view = &held;
    CTavroUpdateDlg& dlg = bench.Open();
    QVERIFY(!dlg.IsDevicePresent());
    QVERIFY(dlg.IsDeviceBusy());
    // Busy is told as busy, not as absent, and Update says why it cannot start.
    QVERIFY(dlg.OpenPackage(bench.WritePackage("held.DAT")));
    QCOMPARE(QString::fromStdString(dlg.Guidance()), QString("<busy>"));
    dlg.OnUpdate();
    QCOMPARE(bench.shown.size(), size_t{1});
    QCOMPARE(bench.shown.back().text, QString("<busy>"));
    QVERIFY(!dlg.IsUpdating());

    dlg.SetBusyRecheckInterval(10);
    QTRY_VERIFY(held.enumerations > 3);  // still held: looked at again and again
    QVERIFY(dlg.IsDeviceBusy());
    if (gone)
        bench.Unplug();
    else
        held.held = false;
    QTRY_VERIFY(!dlg.IsDeviceBusy());
    QCOMPARE(dlg.IsDevicePresent(), !gone);
    QCOMPARE(QString::fromStdString(dlg.Guidance()), gone ? QString("<absent><hold >A0< and >B0< then power on>")
                                                          : QString("<ready>"));

    // Free or gone: the looking stops.
    const int looked = held.enumerations;
    QTest::qWait(100);
    QCOMPARE(held.enumerations, looked);
}

void WindowDeviceTest::pollingSeesDevicesComeAndGo()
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

void WindowDeviceTest::udevWithoutDaemonPolls()
{
    // Where no udev daemon runs (containers, minimal systems) no event would
    // ever come: the window polls instead of waiting on a silent monitor.
    VirtualClock clock;
    sim::InProcessBackend backend(clock);
    CDeviceMonitor monitor(backend, CDeviceMonitor::Mode::Udev, [] { return false; });
    QCOMPARE(monitor.ActiveMode(), UdevDaemonRuns() ? CDeviceMonitor::Mode::Udev : CDeviceMonitor::Mode::Polling);
}

QTEST_MAIN(WindowDeviceTest)
#include "WindowDeviceTest.moc"
