// Whole update runs against an in-process virtual instrument with every chip
// family, in virtual time: dispatch, the stop at the first failed part, the 09
// status and the outcome, and the exception path.

#include "common/Paths.h"
#include "lang/Ini.h"
#include "package/PackageWriter.h"
#include "programmers/C1UpdateSys.h"
#include "programmers/CPcWriter.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "support/DemoPart.h"
#include "support/Files.h"
#include "support/RecordingUi.h"
#include "support/ScratchDir.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavro {
namespace {

using test::Part;

bool Prefix(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& data)
{
    return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
}

class UpdateRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_language.SetFilePath(std::filesystem::path(TAVRO_SOURCE_DIR) / "Language" / "Eng.ini");
        instrument = &backend.AddInstrument(
            {static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0});
        sim::AddStandardFamilies(*instrument, m_families);
    }

    PackageDescription Write(std::vector<PackagePart> parts)
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "KIT", "TEMPO"}, std::move(parts)};
        const auto path = m_scratch.Path("update.DAT");
        std::string error;
        EXPECT_TRUE(WritePackage(path, contents, &error)) << error;
        PackageDescription description;
        EXPECT_FALSE(ReadPackage(path.string(), description).has_value());
        return description;
    }

    std::vector<uint8_t> Flash(const std::string& family) { return instrument->FindFirmware(family)->Flash().Bytes(); }
    std::string Text(const char* key) { return GetLangText(m_language, key); }

    VirtualClock clock;
    // Named rather than the default argument: GCC 12 at -O3 takes the
    // temporary's vectors for uninitialized (-Wmaybe-uninitialized).
    const sim::StandardInstrumentOptions m_families{};
    sim::InProcessBackend backend{clock};
    sim::Instrument* instrument = nullptr;
    test::RecordingUi ui{&clock};
    CIni m_language;
    Updater updater{backend, clock, m_language};
    test::ScratchDir m_scratch{"tavro-run"};

    const std::vector<uint8_t> a1 = test::Pattern(10000, 1);
    const std::vector<uint8_t> a2 = test::Pattern(150000, 2);
    const std::vector<uint8_t> c1 = test::Pattern(70000, 3);
};

TEST_F(UpdateRunTest, ThreePartsAreProgrammedAndVerified)
{
    const auto package = Write({Part("A1", "A1.ini", a1), Part("A2", "A2.ini", a2), Part("c1", "C1.ini", c1)});
    EXPECT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Succeeded);

    EXPECT_TRUE(Prefix(Flash("A1"), a1));
    EXPECT_TRUE(Prefix(Flash("A2"), a2));
    EXPECT_TRUE(Prefix(Flash("C1"), c1));
    EXPECT_EQ(instrument->StatusesReceived(), std::vector<uint8_t>{0x00});
    const auto status = instrument->LogOf("status");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].bytes, (std::vector<uint8_t>{0x09, 0x00, 0x00, 0x00}));
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, Text("IDS_UPDATE_SUCCESSFUL"));
    EXPECT_EQ(ui.messages.back().caption, "Success");
    EXPECT_EQ(ui.messages.size(), 1u) << ui.messages.front().text;
    EXPECT_EQ(backend.OpenDevices(), 0u);
    // The last part's files stay for the life of the process.
    EXPECT_EQ(test::ReadFileBytes(GetTempDirectory() + "TEMP.BIN"), c1);
}

TEST_F(UpdateRunTest, AWorkDirectoryOfItsOwnTakesTheRunsFiles)
{
    const auto package = Write({Part("C1", "C1.ini", c1)});
    std::filesystem::remove(GetTempDirectory() + "TEMP.BIN");
    const std::string own = m_scratch.Path("run-1").string() + "/";
    std::filesystem::create_directory(own);
    updater.SetWorkDirectory(own);
    EXPECT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Succeeded);
    EXPECT_EQ(test::ReadFileBytes(own + "TEMP.BIN"), c1);
    EXPECT_FALSE(std::filesystem::exists(GetTempDirectory() + "TEMP.BIN"));
}

TEST_F(UpdateRunTest, AFailedPartStopsTheRunAndReportsFailure)
{
    // Part 2's instrument side never accepts the A2 handshake.
    instrument->Faults().faults.push_back({"handshake", 2, 0, sim::FaultAction::CorruptByte});
    const auto package = Write({Part("A1", "A1.ini", a1), Part("A2", "A2.ini", a2), Part("C1", "C1.ini", c1)});
    EXPECT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Failed);

    EXPECT_TRUE(Prefix(Flash("A1"), a1));
    for (const auto& request : instrument->Log())
        EXPECT_NE(request.kind.rfind("c1.", 0), 0u) << "part 3 was touched: " << request.kind;
    EXPECT_EQ(instrument->StatusesReceived(), std::vector<uint8_t>{0x01});
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, Text("IDS_UPDATE_FAILED"));
    EXPECT_EQ(ui.messages.back().caption, "Error");
}

TEST_F(UpdateRunTest, AC1FailureEndsTheRunWithoutStatusOrOutcome)
{
    instrument->Faults().faults.push_back({"c1.setup", 1, 0, sim::FaultAction::DropReply});
    const auto package = Write({Part("C1", "C1.ini", c1)});
    EXPECT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Aborted);

    EXPECT_TRUE(instrument->StatusesReceived().empty());
    ASSERT_FALSE(ui.messages.empty());
    EXPECT_EQ(ui.messages.back().text, "Update failed.");
    EXPECT_EQ(ui.messages.back().caption, "Error");
    EXPECT_EQ(backend.OpenDevices(), 0u);
}

TEST_F(UpdateRunTest, AnUnpluggedInstrumentFailsTheRunAndTheStatus)
{
    instrument->Faults().faults.push_back({"a1.packet_header", 2, 1, sim::FaultAction::Vanish});
    const auto package = Write({Part("A1", "A1.ini", a1)});
    const RunReport report = updater.RunUpdate(package, ui);
    EXPECT_EQ(report.outcome, RunOutcome::Failed);

    const auto texts = ui.Texts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[texts.size() - 3], "write usb failed when send 09 command ");
    EXPECT_EQ(texts[texts.size() - 2], "read usb failed after send 09 command ");
    EXPECT_EQ(texts.back(), Text("IDS_UPDATE_FAILED"));
    // The cause is the part's own first error, not the clean-up after it.
    EXPECT_EQ(ui.messages.front().role, MessageRole::Problem);
    EXPECT_EQ(report.cause, ui.messages.front().text);
    EXPECT_TRUE(report.cause.starts_with("Write ")) << report.cause;
    EXPECT_EQ(report.place.part, 1u);
    EXPECT_EQ(report.place.family, "A1");
    EXPECT_EQ(ui.messages[texts.size() - 3].role, MessageRole::CleanUp);
    EXPECT_EQ(ui.messages.back().role, MessageRole::Outcome);
}

TEST_F(UpdateRunTest, APackageThatVanishedFailsItsFirstPart)
{
    const auto package = Write({Part("A1", "A1.ini", a1)});
    std::filesystem::remove(package.m_strPackagePath);
    EXPECT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Failed);
    EXPECT_TRUE(instrument->LogOf("handshake").empty());
    EXPECT_EQ(instrument->StatusesReceived(), std::vector<uint8_t>{0x01});
    EXPECT_EQ(ui.messages.back().text, Text("IDS_UPDATE_FAILED"));
}

// Changes made in place, as by another program while the run waits: one byte
// overwritten changes the region's sum; two bytes that trade places keep it,
// and only the digest taken at validation sees them.
void Overwrite(std::fstream& file, uint32_t at)
{
    file.seekp(at);
    file.put('\xEE');
}

void SwapTwoBytes(std::fstream& file, uint32_t at)
{
    char pair[2];
    file.seekg(at);
    file.read(pair, 2);
    ASSERT_NE(pair[0], pair[1]) << "the swap must change the bytes";
    std::swap(pair[0], pair[1]);
    file.seekp(at);
    file.write(pair, 2);
}

TEST_F(UpdateRunTest, APackageChangedAfterItWasCheckedFailsThatPartBeforeItIsSent)
{
    // Parts 1 and 2 go through; then part 3's configuration or data is
    // changed in the package on disk.
    struct Case {
        const char* name;
        bool data;
        void (*change)(std::fstream&, uint32_t);
        const char* key;
    };
    for (const Case& c : {Case{"configuration", false, Overwrite, "IDS_ERR_CNFG_FILE3_CHECKSUM"},
                          Case{"data", true, Overwrite, "IDS_ERR_DATA_FILE3_CHECKSUM"},
                          Case{"configuration bytes swapped", false, SwapTwoBytes, "IDS_ERR_CNFG_FILE3_CHECKSUM"},
                          Case{"data bytes swapped", true, SwapTwoBytes, "IDS_ERR_DATA_FILE3_CHECKSUM"}}) {
        SCOPED_TRACE(c.name);
        const size_t logged = instrument->Log().size();
        ui.messages.clear();
        auto package = Write({Part("A1", "A1.ini", a1), Part("A2", "A2.ini", a2), Part("C1", "C1.ini", c1)});
        {
            std::fstream file(package.m_strPackagePath, std::ios::in | std::ios::out | std::ios::binary);
            c.change(file, c.data ? package.m_dataOffset[2] + 100 : package.m_cfgOffset[2]);
        }
        EXPECT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Failed);
        for (size_t i = logged; i < instrument->Log().size(); ++i)
            EXPECT_NE(instrument->Log()[i].kind.rfind("c1.", 0), 0u) << "the changed part was sent";
        EXPECT_EQ(instrument->StatusesReceived().back(), 0x01);
        const auto texts = ui.Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], Text(c.key));
        EXPECT_EQ(texts[1], Text("IDS_UPDATE_FAILED"));
    }
}

// A user interface that tries to start a second run while the first one shows
// its outcome.
class ReentrantUi final : public RunUi {
public:
    ReentrantUi(Updater& updater, const PackageDescription& package) : m_updater(updater), m_package(package) {}
    void ShowMessage(const RunMessage&) override
    {
        secondRun = m_updater.RunUpdate(m_package, m_inner).outcome;
        presentDuringRun = m_updater.CheckPresence() == Presence::Present;
    }
    bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
    void PostProgress(uint32_t, uint32_t, int64_t) override {}
    RunOutcome secondRun = RunOutcome::Succeeded;
    bool presentDuringRun = false;

private:
    Updater& m_updater;
    const PackageDescription& m_package;
    test::RecordingUi m_inner;
};

TEST_F(UpdateRunTest, OneRunAtATime)
{
    const auto package = Write({Part("A1", "A1.ini", a1)});
    ReentrantUi reentrant(updater, package);
    EXPECT_EQ(updater.RunUpdate(package, reentrant).outcome, RunOutcome::Succeeded);
    EXPECT_EQ(reentrant.secondRun, RunOutcome::Aborted);
    EXPECT_TRUE(reentrant.presentDuringRun) << "the presence check must leave a running update's transport alone";
    EXPECT_EQ(instrument->LogOf("handshake").size(), 1u);
    // Once the run has ended, the next one may start.
    EXPECT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Succeeded);
}

TEST_F(UpdateRunTest, PresenceCheckOpensAndClosesAtOnce)
{
    EXPECT_EQ(updater.CheckPresence(), Presence::Present);
    EXPECT_EQ(backend.OpenDevices(), 0u);
    EXPECT_TRUE(instrument->Log().empty());
    backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "2", 0});
    EXPECT_EQ(updater.CheckPresence(), Presence::Absent) << "two instruments must count as none";
}

// A user interface that asks the run to stop at its n-th progress message, as
// the command line's signal handler does.
class StoppingUi final : public RunUi {
public:
    StoppingUi(Updater& updater, size_t stopAt) : m_updater(updater), m_stopAt(stopAt) {}
    void ShowMessage(const RunMessage& message) override { inner.ShowMessage(message); }
    bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
    void PostProgress(uint32_t, uint32_t, int64_t) override
    {
        if (++m_posted == m_stopAt)
            m_updater.RequestStop();
    }
    test::RecordingUi inner;

private:
    Updater& m_updater;
    size_t m_stopAt;
    size_t m_posted = 0;
};

TEST_F(UpdateRunTest, AStopEndsTheRunAtItsNextSafePointAndSendsTheFailedStatus)
{
    // Every family, stopped early in its part: the later parts are not touched.
    for (const char* family : {"A1", "A2", "C1"}) {
        SCOPED_TRACE(family);
        sim::InProcessBackend freshBackend{clock};
        sim::Instrument& fresh = freshBackend.AddInstrument(
            {static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0});
        sim::AddStandardFamilies(fresh);
        Updater stopped{freshBackend, clock, m_language};
        const std::string tag = family;
        const auto package = Write({Part(tag, tag + ".ini", tag == "A1" ? a1 : tag == "A2" ? a2 : c1),
                                    Part("A1", "A1.ini", a1)});
        StoppingUi stopping(stopped, 3);
        EXPECT_EQ(stopped.RunUpdate(package, stopping).outcome, RunOutcome::Interrupted);
        EXPECT_EQ(fresh.StatusesReceived(), std::vector<uint8_t>{0x01});
        EXPECT_LE(fresh.LogOf("handshake").size(), 1u) << "the second part was started";
        EXPECT_TRUE(stopping.inner.messages.empty()) << stopping.inner.messages.front().text;
        // A stopped run stays stopped: the next one touches nothing.
        const size_t logged = fresh.Log().size();
        EXPECT_EQ(stopped.RunUpdate(package, stopping).outcome, RunOutcome::Interrupted);
        EXPECT_EQ(fresh.Log().size(), logged);
    }
}

// A backend that asks the run to stop at its n-th report written or read,
// as a signal may land at any moment of a run; it also counts the reports.
class StopAtReport final : public HidBackend {
public:
    StopAtReport(HidBackend& inner, size_t at) : m_inner(inner), m_at(at) {}
    void Stops(Updater& updater) { m_updater = &updater; }
    size_t reports = 0;

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override
    {
        return m_inner.Enumerate(vendorId, productId);
    }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override
    {
        auto opened = m_inner.Open(device, failure);
        return opened ? std::make_unique<Device>(std::move(opened), *this) : nullptr;
    }

private:
    class Device final : public HidDevice {
    public:
        Device(std::unique_ptr<HidDevice> inner, StopAtReport& owner) : m_inner(std::move(inner)), m_owner(owner) {}
        HidIo Write(const Report& report, uint32_t timeoutMs) override
        {
            m_owner.Count();
            return m_inner->Write(report, timeoutMs);
        }
        HidIo Read(Report& report, uint32_t timeoutMs) override
        {
            m_owner.Count();
            return m_inner->Read(report, timeoutMs);
        }

    private:
        std::unique_ptr<HidDevice> m_inner;
        StopAtReport& m_owner;
    };

    void Count()
    {
        if (++reports == m_at && m_updater)
            m_updater->RequestStop();
    }

    HidBackend& m_inner;
    size_t m_at;
    Updater* m_updater = nullptr;
};

// A stop at every report of a three-part run: the run ends between two whole
// transactions (after an A1 packet and its replies, an A2 pack, a C1 chunk,
// between sectors or parts), the instrument takes and answers the failed
// status, and a new run started at once on the same instrument succeeds.
TEST_F(UpdateRunTest, AStopAtAnyReportLeavesTheInstrumentReadyForTheNextRun)
{
    // Small parts, so that every report can be tried: two A1 packets, two A2
    // packs, one C1 chunk.
    const std::vector<uint8_t> small1 = test::Pattern(5000, 1), small2 = test::Pattern(9000, 2),
                               small3 = test::Pattern(3000, 3);
    const auto package =
        Write({Part("A1", "A1.ini", small1), Part("A2", "A2.ini", small2), Part("C1", "C1.ini", small3)});
    StopAtReport counting(backend, 0);
    {
        Updater whole{counting, clock, m_language};
        ASSERT_EQ(whole.RunUpdate(package, ui).outcome, RunOutcome::Succeeded);
    }
    // The last two reports carry the success status itself, after the last
    // place a stop is honoured.
    const size_t reports = counting.reports - 2;
    for (size_t at = 1; at <= reports; ++at) {
        SCOPED_TRACE(testing::Message() << "stopped at report " << at << " of " << reports);
        StopAtReport stopping(backend, at);
        Updater stopped{stopping, clock, m_language};
        stopping.Stops(stopped);
        test::RecordingUi stoppedUi{&clock};
        const size_t statuses = instrument->StatusesReceived().size();
        ASSERT_EQ(stopped.RunUpdate(package, stoppedUi).outcome, RunOutcome::Interrupted);
        ASSERT_EQ(instrument->StatusesReceived().size(), statuses + 1) << "the failed status was not taken";
        EXPECT_EQ(instrument->StatusesReceived().back(), 0x01);
        // No message: every transaction finished, and the status had its reply.
        ASSERT_TRUE(stoppedUi.messages.empty()) << stoppedUi.messages.front().text;

        Updater next{backend, clock, m_language};
        test::RecordingUi nextUi{&clock};
        ASSERT_EQ(next.RunUpdate(package, nextUi).outcome, RunOutcome::Succeeded) << nextUi.messages.front().text;
        EXPECT_EQ(instrument->StatusesReceived().back(), 0x00);
    }
    EXPECT_TRUE(Prefix(Flash("A1"), small1));
    EXPECT_TRUE(Prefix(Flash("A2"), small2));
    EXPECT_TRUE(Prefix(Flash("C1"), small3));
}

} // namespace
} // namespace tavro
