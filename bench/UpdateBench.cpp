// Wall time of a whole three-part update against the virtual instrument with
// full-speed USB timing (1 ms per report each way) and its erase and write
// times, beside the protocol's floor: the same run in virtual time, where the
// clock moves only by the waits the protocol prescribes, one millisecond per
// report and the time the instrument itself is busy. The engine's own cost is
// what the wall time adds to the floor.

#include "common/Clock.h"
#include "common/Paths.h"
#include "lang/Ini.h"
#include "package/PackageWriter.h"
#include "sim/InProcessBackend.h"
#include "sim/StandardInstrument.h"
#include "update/Updater.h"
#include "usb/CommonUsb.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace tavro {
namespace {

// Keeps just the newest message, so after a run `last` holds the final one, which Main prints
// beside the time. Questions are answered no at once, so a run never stops to wait for a person.
class QuietUi final : public RunUi {
public:
    void ShowMessage(const RunMessage& message) override { last = message.caption + ": " + message.text; }
    bool AskYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
    void PostProgress(uint32_t, uint32_t, int64_t) override {}
    std::string last;
};

// Counts every report that crosses the link.
class CountingBackend final : public HidBackend {
public:
    explicit CountingBackend(HidBackend& inner) : m_inner(inner) {}
    std::vector<HidDeviceInfo> Enumerate(uint16_t v, uint16_t p) override { return m_inner.Enumerate(v, p); }
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override
    {
        auto inner = m_inner.Open(device, failure);
        // A null device passes through as null, with the inner backend's reason in `failure`. The
        // wrapper keeps a reference to this backend, which must therefore outlive each device it
        // opened.
        return inner ? std::make_unique<Device>(std::move(inner), *this) : nullptr;
    }
    // Kept here and not in Device, so the totals carry on when the device is closed and opened
    // again.
    uint64_t out = 0, in = 0;

private:
    class Device final : public HidDevice {
    public:
        Device(std::unique_ptr<HidDevice> inner, CountingBackend& owner) : m_inner(std::move(inner)), m_owner(owner) {}
        HidIo Write(const Report& r, uint32_t t) override
        {
            // Counted before the call, so a write that fails or times out counts too; Read counts
            // a report only when one arrived.
            ++m_owner.out;
            return m_inner->Write(r, t);
        }
        HidIo Read(Report& r, uint32_t t) override
        {
            const HidIo io = m_inner->Read(r, t);
            m_owner.in += io == HidIo::Ok;
            return io;
        }

    private:
        std::unique_ptr<HidDevice> m_inner;
        CountingBackend& m_owner;
    };
    HidBackend& m_inner;
};

// Tells the protocol's own sleeps apart from waiting for the link.
class CountingClock final : public Clock {
public:
    explicit CountingClock(Clock& inner) : m_inner(inner) {}
    uint64_t NowMs() override { return m_inner.NowMs(); }
    void SleepMs(uint64_t ms) override
    {
        // Adds the time asked for, not the time that passed. SleepUntilMs goes through uncounted.
        slept += ms;
        m_inner.SleepMs(ms);
    }
    void SleepUntilMs(uint64_t t) override { m_inner.SleepUntilMs(t); }
    uint64_t slept = 0;

private:
    Clock& m_inner;
};

// A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reproducible filler from a linear congruential generator that wraps at 32 bits. Bits 16 to 23
// are taken because the lowest bits of such a generator repeat after short cycles. Seed 1 becomes
// 1103527590, whose byte there is 198.
std::vector<uint8_t> Image(size_t length, uint32_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (auto& b : bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// `ms` is virtual or real time, depending on the clock the run was given.
struct Run {
    RunOutcome outcome;
    double ms;
    uint64_t reportsOut, reportsIn, protocolSleepMs;
    std::string last;
};

// Builds its own backend and instrument on each call, so the second run finds nothing the first
// one wrote.
Run Update(const PackageDescription& package, const CIni& language, Clock& clock)
{
    sim::InProcessBackend backend(clock);
    sim::Instrument& instrument = backend.AddInstrument(
        {static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "bench", 1});
    const sim::StandardInstrumentOptions options;
    sim::AddStandardFamilies(instrument, options);
    CountingBackend counting(backend);
    // Only the updater gets the counting clock. The backend was built on the plain one, so waits
    // it makes there stay out of `slept`.
    CountingClock counted(clock);
    Updater updater(counting, counted, language);
    QuietUi ui;
    const uint64_t startVirtual = clock.NowMs();
    const auto start = std::chrono::steady_clock::now();
    const RunOutcome outcome = updater.RunUpdate(package, ui).outcome;
    const auto wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The clock's type decides which measure is returned: under VirtualClock the waits take no
    // real time, so only the advance of the clock means anything.
    const bool isVirtual = dynamic_cast<VirtualClock*>(&clock) != nullptr;
    return {outcome, isVirtual ? static_cast<double>(clock.NowMs() - startVirtual) : wall, counting.out, counting.in,
            counted.slept, ui.last};
}

int Main()
{
    const std::filesystem::path examples = std::filesystem::path(TAVRO_EXAMPLES_DIR) / "demo";
    // The process id keeps benchmarks running side by side out of each other's directory.
    const auto directory = std::filesystem::temp_directory_path() / ("tavro-bench-update-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
    PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "KIT", "TEMPO"}, {}};
    contents.parts.push_back({"A1", ReadFile(examples / "A1.ini"), Image(32 * 1024, 1), {}, {}});
    contents.parts.push_back({"A2", ReadFile(examples / "A2.ini"), Image(200 * 1024, 2), {}, {}});
    contents.parts.push_back({"C1", ReadFile(examples / "C1.ini"), Image(512 * 1024, 3), {}, {}});
    const auto path = directory / "bench.DAT";
    std::string error;
    PackageDescription package;
    // The two calls signal in opposite senses: WritePackage returns true on success, ReadPackage
    // returns something only on failure. The short circuit means reading is tried only once the
    // file is written.
    if (!WritePackage(path, contents, &error) || ReadPackage(path.string(), package)) {
        std::fprintf(stderr, "cannot build the package: %s\n", error.c_str());
        return 1;
    }
    CIni language;

    VirtualClock virtualClock;
    const Run floor = Update(package, language, virtualClock);
    SystemClock wallClock;
    const Run wall = Update(package, language, wallClock);
    std::filesystem::remove_all(directory);
    RemoveTempDirectory();

    std::printf("package: A1 32 KiB, A2 200 KiB, C1 512 KiB; 1 ms per report each way\n");
    // These counts come from the virtual run alone.
    std::printf("reports: %llu out, %llu in; protocol sleeps %.1f s\n",
                static_cast<unsigned long long>(floor.reportsOut), static_cast<unsigned long long>(floor.reportsIn),
                static_cast<double>(floor.protocolSleepMs) / 1000.0);
    std::printf("floor (virtual time): %8.1f ms  %s\n", floor.ms, floor.last.c_str());
    std::printf("wall time:            %8.1f ms  %s\n", wall.ms, wall.last.c_str());
    // A floor of 20000 ms and a wall time of 20600 ms print 1.030. The target is only shown; the
    // exit code depends on both updates succeeding.
    std::printf("ratio wall / floor:   %8.3f  (target <= 1.05)\n", wall.ms / floor.ms);
    return floor.outcome == RunOutcome::Succeeded && wall.outcome == RunOutcome::Succeeded ? 0 : 1;
}

} // namespace
} // namespace tavro

int main() { return tavro::Main(); }
