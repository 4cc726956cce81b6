// How hidapi's entries become instruments: the interfaces and top-level
// collections of one physical device are one instrument.

#include "usb/HidapiBackend.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

// Checks four parts of the hidapi backend: folding interface entries into devices, finding the USB
// port in a sysfs path, listing and opening with no hardware, and reading until a deadline. Entry
// builds the input of the folding cases, and a scripted lambda over a virtual clock plays the
// device in the read cases, so only the enumeration test constructs the real backend. Each table
// row runs under SCOPED_TRACE, so a failure names its row.
HidInterfaceEntry Entry(const std::string& path, const std::string& device, int interfaceNumber,
                        uint16_t usagePage = 0x0001)
{
    HidInterfaceEntry entry;
    entry.info.path = path;
    entry.info.interfaceNumber = interfaceNumber;
    entry.usagePage = usagePage;
    entry.physicalDevice = device;
    return entry;
}

TEST(FoldInterfaces, OneEntryPerPhysicalDevice)
{
    struct Case {
        const char* name;
        std::vector<HidInterfaceEntry> entries;
        std::vector<std::string> paths;
    };
    // Of the interfaces 2, 1 and -1, number 1 must win: a negative number does not count as the
    // lowest. In the last row usb2 stays ahead of usb1 because its first entry came first, so the
    // result follows the order of appearance and is not sorted by path.
    const std::vector<Case> cases = {
        {"nothing", {}, {}},
        {"one interface", {Entry("/dev/hidraw3", "usb1", 0)}, {"/dev/hidraw3"}},
        {"two collections under one path", {Entry("/dev/hidraw3", "usb1", 0), Entry("/dev/hidraw3", "usb1", 0)},
         {"/dev/hidraw3"}},
        {"vendor-defined interface preferred",
         {Entry("/dev/hidraw3", "usb1", 0, 0x0001), Entry("/dev/hidraw4", "usb1", 1, 0xFF00)},
         {"/dev/hidraw4"}},
        {"else the lowest interface number",
         {Entry("/dev/hidraw5", "usb1", 2), Entry("/dev/hidraw4", "usb1", 1), Entry("/dev/hidraw6", "usb1", -1)},
         {"/dev/hidraw4"}},
        {"two devices stay two",
         {Entry("/dev/hidraw7", "usb2", 0), Entry("/dev/hidraw3", "usb1", 0), Entry("/dev/hidraw8", "usb2", 1)},
         {"/dev/hidraw7", "/dev/hidraw3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> paths;
        for (const HidDeviceInfo& info : FoldInterfaces(c.entries))
            paths.push_back(info.path);
        EXPECT_EQ(paths, c.paths);
    }
}

TEST(UsbPortOfSysfsPath, NamesTheNearestUsbDevice)
{
    struct Case {
        const char* name;
        const char* sysfsPath;
        const char* port;
    };
    // A port is a bus number, a dash and port numbers joined by dots; a name with a colon is an
    // interface below it. The look-alike row breaks that form one way at a time: a letter for the
    // bus, nothing after the dash, nothing before it, a trailing dot, and a dot before the dash.
    const Case cases[] = {
        {"root hub port", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:1209:7A70.0001", "1-2"},
        {"behind a hub", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2.3/1-2.3:1.0/0003:1209:7A70.0002",
         "1-2.3"},
        {"hubs chained, two-digit numbers",
         "/sys/devices/pci0000:00/0000:00:14.0/usb3/3-10/3-10.4/3-10.4.12/3-10.4.12:1.1/0003:1209:7A70.000A",
         "3-10.4.12"},
        {"dummy_hcd", "/sys/devices/platform/dummy_hcd.0/usb5/5-1/5-1:1.0/0003:1209:7A70.0003", "5-1"},
        {"the USB device itself", "/sys/devices/platform/dummy_hcd.0/usb5/5-1", "5-1"},
        {"no USB parent (uhid)", "/sys/devices/virtual/misc/uhid/0003:1209:7A70.0004", ""},
        {"a root hub is no port", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-0:1.0", ""},
        {"names that only look alike", "/sys/devices/platform/a-1/1-/-1/1-2./1.2-3/0003:1209:7A70.0006", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsbPortOfSysfsPath(c.sysfsPath), c.port);
    }
}

TEST(HidapiBackend, EnumeratesWithoutHardware)
{
    HidapiBackend hid;
    // Ids nobody uses: the list is empty whether or not hidraw is present.
    EXPECT_TRUE(hid.Enumerate(0xFFFE, 0xFFFE).empty());
    OpenFailure failure;
    // A device node that does not exist must not pass for a permission problem, and the failure
    // must still carry a text.
    EXPECT_FALSE(hid.Open({"/dev/hidraw-none", 0xFFFE, 0xFFFE, "", "", 0}, &failure));
    EXPECT_FALSE(failure.permissionDenied);
    EXPECT_FALSE(failure.text.empty());
}

// hidapi's libusb backend returns 0 early for the zero-length transfer behind
// a full report; only a 0 at the deadline is a time-out. Virtual time: each
// scripted read takes its time on the clock and returns its result.
TEST(ReadReportBefore, EarlyEmptyReadsWaitForTheDeadline)
{
    struct Step {
        // Virtual milliseconds that pass before the read returns.
        uint64_t takesMs;
        int result;  // bytes, 0 for none, -1 for an error
    };
    struct Case {
        const char* name;
        uint32_t timeoutMs;
        std::vector<Step> steps;
        HidIo expected;
        std::vector<int> timeoutsAsked;  // the time left handed to each read
        uint64_t endsAtMs;
    };
    // In the second row the first read is offered 1000 ms and comes back empty after 1, so the
    // next is offered 999 and delivers at 1 + 4 = 5. In the third, 0 and 300 ms are used up before
    // the last read, which leaves 700 and ends at 500.
    const std::vector<Case> cases = {
        {"a report at once", 1000, {{0, 64}}, HidIo::Ok, {1000}, 0},
        {"zero-length transfer, then the report", 1000, {{1, 0}, {4, 64}}, HidIo::Ok, {1000, 999}, 5},
        {"several empty reads, then a short report", 1000, {{0, 0}, {300, 0}, {200, 10}}, HidIo::Ok,
         {1000, 1000, 700}, 500},
        {"silence until the deadline", 1000, {{1000, 0}}, HidIo::Timeout, {1000}, 1000},
        {"an early empty read, then silence", 1000, {{2, 0}, {998, 0}}, HidIo::Timeout, {1000, 998}, 1000},
        {"an early empty read, then an error", 1000, {{2, 0}, {0, -1}}, HidIo::Error, {1000, 998}, 2},
        {"no time at all", 0, {{0, 0}}, HidIo::Timeout, {0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClock clock;
        size_t next = 0;
        std::vector<int> asked;
        const HidReadOnce readOnce = [&](uint8_t* data, size_t size, int ms) {
            asked.push_back(ms);
            // Keeps a loop that reads too often from indexing past the script; the -1 reaches it
            // as an error and stops it.
            if (next >= c.steps.size()) {
                ADD_FAILURE() << "read again after the script ended";
                return -1;
            }
            const Step step = c.steps[next++];
            clock.SleepMs(step.takesMs);
            // Bounded by the buffer as well as by the scripted length. Byte i gets 0xA0 + i, so
            // the last byte of a full 64-byte report is 0xDF.
            for (size_t i = 0; i < size && step.result > 0 && i < static_cast<size_t>(step.result); ++i)
                data[i] = static_cast<uint8_t>(0xA0 + i);
            return step.result;
        };
        Report report{};
        // A filler that is neither zero nor part of the pattern, so the checks below can tell an
        // untouched buffer from a cleared one and from a filled one.
        report.fill(0x55);
        EXPECT_EQ(ReadReportBefore(clock, c.timeoutMs, readOnce, report), c.expected);
        EXPECT_EQ(asked, c.timeoutsAsked);
        // Catches a loop that gives up before the script is through.
        EXPECT_EQ(next, c.steps.size());
        EXPECT_EQ(clock.NowMs(), c.endsAtMs);
        if (c.expected == HidIo::Ok) {
            EXPECT_EQ(report[0], 0xA0);
            // A short report leaves zeros, never what the buffer held before.
            EXPECT_EQ(report[63], c.steps.back().result == 64 ? 0xA0 + 63 : 0);
        } else {
            EXPECT_EQ(report[0], 0x55);  // untouched
        }
    }
}

} // namespace
} // namespace tavro
