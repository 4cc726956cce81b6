// The 09 status goes through the run's own transport, the one the A1 part
// talks through: past its own bytes, the status report carries on from the
// last report of that part, as the instrument has always received it.

#include "lang/Ini.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "support/DemoPart.h"
#include "support/RecordingUi.h"
#include "support/ScratchDir.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavro::test {
namespace {

// Every report written or read, by the device (in the order they were opened)
// that carried it.
class ReportLog final : public HidBackend {
public:
    struct Entry {
        size_t device;
        bool written;
        Report report;
    };

    explicit ReportLog(HidBackend& inner) : m_inner(inner) {}

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override
    {
        return m_inner.Enumerate(vendorId, productId);
    }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override
    {
        auto inner = m_inner.Open(device, failure);
        if (!inner)
            return nullptr;
        return std::make_unique<Device>(std::move(inner), *this, m_opened++);
    }

    std::vector<Entry> entries;

private:
    class Device final : public HidDevice {
    public:
        Device(std::unique_ptr<HidDevice> inner, ReportLog& log, size_t index)
            : m_inner(std::move(inner)), m_log(log), m_index(index)
        {
        }
        HidIo Write(const Report& report, uint32_t timeoutMs) override
        {
            m_log.entries.push_back({m_index, true, report});
            return m_inner->Write(report, timeoutMs);
        }
        HidIo Read(Report& report, uint32_t timeoutMs) override
        {
            const HidIo io = m_inner->Read(report, timeoutMs);
            if (io == HidIo::Ok)
                m_log.entries.push_back({m_index, false, report});
            return io;
        }

    private:
        std::unique_ptr<HidDevice> m_inner;
        ReportLog& m_log;
        size_t m_index;
    };

    HidBackend& m_inner;
    size_t m_opened = 0;
};

TEST(StatusReport, CarriesOnFromTheA1PartsLastReport)
{
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    sim::Instrument& instrument =
        backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0});
    const sim::StandardInstrumentOptions families{};
    sim::AddStandardFamilies(instrument, families);
    ReportLog log(backend);
    CIni language;
    language.SetFilePath(std::filesystem::path(TAVRO_SOURCE_DIR) / "Language" / "Eng.ini");
    Updater updater(log, clock, language);
    RecordingUi ui{&clock};

    // The C1 part comes between: its own transport leaves the status alone.
    ScratchDir scratch{"tavro-status-report"};
    const auto path = scratch.Path("update.DAT");
    PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "", ""},
                             {Part("A1", "A1.ini", Pattern(3000, 1)), Part("C1", "C1.ini", Pattern(3000, 2))}};
    std::string error;
    ASSERT_TRUE(WritePackage(path, contents, &error)) << error;
    PackageDescription package;
    ASSERT_FALSE(ReadPackage(path.string(), package).has_value());
    ASSERT_EQ(updater.RunUpdate(package, ui).outcome, RunOutcome::Succeeded);

    // Devices: the A1 part's, the C1 part's, the status's, which writes one
    // report and reads its reply.
    ASSERT_GE(log.entries.size(), 2u);
    const ReportLog::Entry& status = log.entries[log.entries.size() - 2];
    ASSERT_EQ(status.device, 2u);
    ASSERT_TRUE(status.written);
    ASSERT_EQ(status.report[9], 0x09);
    const ReportLog::Entry* a1Last = nullptr;
    for (const ReportLog::Entry& entry : log.entries)
        if (entry.device == 0)
            a1Last = &entry;
    ASSERT_NE(a1Last, nullptr);
    constexpr size_t kPastStatus = 9 + 4;  // the frame's head and the status's four bytes
    const std::vector<uint8_t> tail(status.report.begin() + kPastStatus, status.report.end());
    const std::vector<uint8_t> carried(a1Last->report.begin() + kPastStatus, a1Last->report.end());
    EXPECT_EQ(tail, carried);
    EXPECT_NE(tail, std::vector<uint8_t>(tail.size(), 0)) << "the A1 part's last report should not be blank there";
}

} // namespace
} // namespace tavro::test
