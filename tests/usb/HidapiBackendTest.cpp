// How hidapi's entries become instruments: the interfaces and top-level
// collections of one physical device are one instrument.

#include "usb/HidapiBackend.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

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

TEST(HidapiBackend, EnumeratesWithoutHardware)
{
    HidapiBackend hid;
    // Ids nobody uses: the list is empty whether or not hidraw is present.
    EXPECT_TRUE(hid.Enumerate(0xFFFE, 0xFFFE).empty());
    OpenFailure failure;
    EXPECT_FALSE(hid.Open({"/dev/hidraw-none", 0xFFFE, 0xFFFE, "", "", 0}, &failure));
    EXPECT_FALSE(failure.permissionDenied);
    EXPECT_FALSE(failure.text.empty());
}

} // namespace
} // namespace tavro
