#include "cli/InstrumentChoice.h"

#include "cli/Output.h"

#include <algorithm>

namespace tavro {

std::string DescribeChoice(const InstrumentChoice& choice)
{
    std::string text;
    if (!choice.serial.empty())
        text = "serial number " + PrintableText(choice.serial);
    if (!choice.path.empty())
        text += (text.empty() ? "path " : " and path ") + PrintableText(choice.path);
    return text;
}

void AddChoiceOptions(CLI::App& command, InstrumentChoice& choice)
{
    command.add_option("--serial", choice.serial, "The instrument with this serial number (see devices)")
        ->type_name("S");
    command.add_option("--path", choice.path, "The instrument at this path (see devices)")->type_name("P");
}

std::string OptionThatPicks(const std::vector<HidDeviceInfo>& devices, size_t index)
{
    const HidDeviceInfo& device = devices[index];
    const auto sameSerial = std::count_if(devices.begin(), devices.end(), [&](const HidDeviceInfo& other) {
        return other.serialNumber == device.serialNumber;
    });
    // A serial number with spaces or control characters would need quoting;
    // the path then picks it as well.
    const bool plain = std::all_of(device.serialNumber.begin(), device.serialNumber.end(), [](char c) {
        return c > ' ' && c < 0x7F && c != '\'' && c != '"' && c != '\\';
    });
    if (!device.serialNumber.empty() && sameSerial == 1 && plain)
        return "--serial " + device.serialNumber;
    return "--path " + PrintableText(device.path);
}

std::string ListWithOptions(const std::vector<HidDeviceInfo>& devices)
{
    std::vector<std::string> options;
    size_t width = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        options.push_back(OptionThatPicks(devices, i));
        width = std::max(width, options.back().size());
    }
    std::string list;
    for (size_t i = 0; i < devices.size(); ++i) {
        list += "  " + options[i];
        if (options[i].rfind("--serial", 0) == 0)
            list += std::string(width - options[i].size() + 2, ' ') + PrintableText(devices[i].path);
        list += '\n';
    }
    return list;
}

} // namespace tavro
