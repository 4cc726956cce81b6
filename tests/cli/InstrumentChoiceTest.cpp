// The option a refusal offers for each instrument must pick that one alone.

#include "cli/InstrumentChoice.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(InstrumentChoice, TheOfferedOptionPicksOneInstrument)
{
    struct Case {
        const char* name;
        std::vector<std::string> serials;
        std::vector<std::string> options;
    };
    const std::vector<Case> cases = {
        {"distinct serial numbers", {"SIM0001", "SIM0002"}, {"--serial SIM0001", "--serial SIM0002"}},
        {"a shared serial number", {"X", "X", "Y"}, {"--path /p0", "--path /p1", "--serial Y"}},
        {"no serial number", {"", "S"}, {"--path /p0", "--serial S"}},
        {"a serial number that needs quoting", {"A B", "C\x01"}, {"--path /p0", "--path /p1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HidDeviceInfo> devices;
        for (size_t i = 0; i < c.serials.size(); ++i)
            devices.push_back({"/p" + std::to_string(i), 0x1209, 0x7A70, c.serials[i], "", 0});
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(OptionThatPicks(devices, i), c.options[i]);
            // What the option names matches that instrument and no other.
            InstrumentChoice choice;
            const std::string& option = c.options[i];
            (option.rfind("--serial ", 0) == 0 ? choice.serial : choice.path) = option.substr(option.find(' ') + 1);
            for (size_t k = 0; k < devices.size(); ++k)
                EXPECT_EQ(choice.Matches(devices[k]), k == i) << option << " and device " << k;
        }
    }
}

} // namespace
} // namespace tavro
