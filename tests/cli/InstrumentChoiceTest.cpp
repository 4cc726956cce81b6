// The option a refusal offers for each instrument must pick that one alone.

#include "cli/InstrumentChoice.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

// Checks each offered option against the matching rule itself, so the two cannot drift apart. The
// first test builds a device list from a row, asks OptionThatPicks for each index, reads the
// option back into an InstrumentChoice and expects Matches to be true for that index alone. The
// second holds one device still and varies the choice, checking DescribeChoice's wording along
// with the match.
TEST(InstrumentChoice, TheOfferedOptionPicksOneInstrument)
{
    // The three lists run in parallel by index, and the length of serials drives the loops, so
    // ports and options need an entry for each serial.
    struct Case {
        const char* name;
        std::vector<std::string> serials;
        std::vector<std::string> ports;
        std::vector<std::string> options;
    };
    // A serial number no other device shares comes first, then an unshared port, then the path.
    // With X, X, X at 1-3, 1-3, 1-4, the third gets its port and the first two fall back to paths.
    // A blank value, or one that would need quoting, is passed over even when it is unique.
    const std::vector<Case> cases = {
        {"distinct serial numbers", {"SIM0001", "SIM0002"}, {"1-1", "1-2"}, {"--serial SIM0001", "--serial SIM0002"}},
        {"a shared serial number, no ports", {"X", "X", "Y"}, {"", "", ""}, {"--path /p0", "--path /p1", "--serial Y"}},
        {"a shared serial number, distinct ports", {"X", "X", "Y"}, {"1-2.1", "1-2.2", "1-2.3"},
         {"--port 1-2.1", "--port 1-2.2", "--serial Y"}},
        {"a shared serial number and a shared port", {"X", "X", "X"}, {"1-3", "1-3", "1-4"},
         {"--path /p0", "--path /p1", "--port 1-4"}},
        {"no serial number", {"", "S"}, {"", ""}, {"--path /p0", "--serial S"}},
        {"blank serial numbers at ports", {"", ""}, {"2-1", "2-2"}, {"--port 2-1", "--port 2-2"}},
        {"a serial number and a port that need quoting", {"A B", "A B", "C\x01"}, {"P 1", "P 2", ""},
         {"--path /p0", "--path /p1", "--path /p2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HidDeviceInfo> devices;
        // The path comes from the index, so it is unique in the list and can serve as the last
        // resort.
        for (size_t i = 0; i < c.serials.size(); ++i)
            devices.push_back({"/p" + std::to_string(i), 0x1209, 0x7A70, c.serials[i], "", 0, c.ports[i]});
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(OptionThatPicks(devices, i), c.options[i]);
            // What the option names matches that instrument and no other.
            InstrumentChoice choice;
            const std::string& option = c.options[i];
            const std::string value = option.substr(option.find(' ') + 1);
            if (option.rfind("--serial ", 0) == 0)
                choice.serial = value;
            else if (option.rfind("--port ", 0) == 0)
                choice.ports = {value};
            else
                choice.path = value;
            // Only one field of the choice is set here; the fields left empty must not rule a
            // device out.
            for (size_t k = 0; k < devices.size(); ++k)
                EXPECT_EQ(choice.Matches(devices[k]), k == i) << option << " and device " << k;
        }
    }
}

TEST(InstrumentChoice, SeveralPortsMatchAnyAndEveryGivenFieldMustMatch)
{
    const HidDeviceInfo device{"/p0", 0x1209, 0x7A70, "X", "", 0, "1-2.3"};
    struct Case {
        InstrumentChoice choice;
        bool matches;
        const char* described;
    };
    // Ports compare whole: 1-2 is a prefix of the device's 1-2.3, yet the third row, which lists
    // it, must not match. The last two rows show that a matching port does not outweigh a wrong
    // serial number or path.
    const Case cases[] = {
        {{"", "", {"1-2.3"}}, true, "port 1-2.3"},
        {{"", "", {"1-2", "1-2.3"}}, true, "port 1-2 or 1-2.3"},
        {{"", "", {"1-2", "1-2.4", "1-2.5"}}, false, "port 1-2, 1-2.4 or 1-2.5"},
        {{"X", "", {"1-2.3"}}, true, "serial number X and port 1-2.3"},
        {{"Y", "", {"1-2.3"}}, false, "serial number Y and port 1-2.3"},
        {{"", "/p1", {"1-2.3"}}, false, "path /p1 and port 1-2.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.described);
        EXPECT_EQ(c.choice.Matches(device), c.matches);
        EXPECT_EQ(DescribeChoice(c.choice), c.described);
    }
}

} // namespace
} // namespace tavro
