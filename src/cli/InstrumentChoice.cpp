/*
 * Turns command-line options into a choice of instrument, and attached instruments back into the
 * options that pick them. The options write straight into the caller's InstrumentChoice or port
 * list, which must therefore outlive the parsing. In the other direction, ListWithOptions asks
 * OptionThatPicks for each device and lines the answers up. Texts taken from devices or the user
 * are made printable before they are shown, or used as they are only when plain.
 */
#include "cli/InstrumentChoice.h"

#include "cli/Output.h"

#include <CLI/CLI.hpp>
#include <algorithm>

namespace tavro {

// Returns an empty text when nothing was chosen. Each later part looks at whether the text is
// still empty to decide if it needs " and " before it.
std::string DescribeChoice(const InstrumentChoice& choice)
{
    std::string text;
    if (!choice.serial.empty())
        text = "serial number " + PrintableText(choice.serial);
    if (!choice.path.empty())
        text += (text.empty() ? "path " : " and path ") + PrintableText(choice.path);
    if (!choice.ports.empty()) {
        text += text.empty() ? "" : " and ";
        text += "port ";
        // Three ports a, b and c give "port a, b or c": the last one gets " or ", those between a
        // comma.
        for (size_t i = 0; i < choice.ports.size(); ++i)
            text += (i == 0 ? "" : i + 1 == choice.ports.size() ? " or " : ", ") + PrintableText(choice.ports[i]);
    }
    return text;
}

void AddChoiceOptions(CLI::App& command, InstrumentChoice& choice)
{
    command.add_option("--serial", choice.serial, "The instrument with this serial number (see devices)")
        ->type_name("S");
    command.add_option("--path", choice.path, "The instrument at this path (see devices)")->type_name("P");
    AddPortOption(command, choice.ports, "any of several");
}

CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports, const std::string& several)
{
    // Without allow_extra_args(false), a vector option would also swallow the words after its
    // value, such as a positional argument. Each --port takes one value, and repeating it adds to
    // the list.
    return command
        .add_option("--port", ports,
                    "The instrument plugged into this USB port, such as 1-2.3 (see devices); more than once for " +
                        several)
        ->type_name("PORT")
        ->allow_extra_args(false);
}

// The index must be within the list. Both counts include the device itself, so 1 means that no
// other shares the value.
std::string OptionThatPicks(const std::vector<HidDeviceInfo>& devices, size_t index)
{
    const HidDeviceInfo& device = devices[index];
    const auto sameSerial = std::count_if(devices.begin(), devices.end(), [&](const HidDeviceInfo& other) {
        return other.serialNumber == device.serialNumber;
    });
    const auto samePort = std::count_if(devices.begin(), devices.end(), [&](const HidDeviceInfo& other) {
        return other.port == device.port;
    });
    // A serial number or port with spaces or control characters would need
    // quoting; the path then picks it as well.
    const auto plain = [](const std::string& text) {
        // Bytes from 0x80 up fail whether char is signed (negative, so below the space) or
        // unsigned (above 0x7F), so non-ASCII text is never plain.
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return c > ' ' && c < 0x7F && c != '\'' && c != '"' && c != '\\';
        });
    };
    if (sameSerial == 1 && plain(device.serialNumber))
        return "--serial " + device.serialNumber;
    // Serial numbers repeat where instruments in boot mode share one; the
    // port stays with the socket the instrument is plugged into.
    if (samePort == 1 && plain(device.port))
        return "--port " + device.port;
    return "--path " + PrintableText(device.path);
}

std::string ListWithOptions(const std::vector<HidDeviceInfo>& devices)
{
    // A first pass collects the options, since the padding needs the widest one before any line is
    // written.
    std::vector<std::string> options;
    size_t width = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        options.push_back(OptionThatPicks(devices, i));
        width = std::max(width, options.back().size());
    }
    std::string list;
    for (size_t i = 0; i < devices.size(); ++i) {
        list += "  " + options[i];
        // rfind with position 0 tests for a prefix. A --path option already shows the path, so it
        // is not repeated. Otherwise, with a widest option of 16 characters, one of 12 gets 16 -
        // 12 + 2 = 6 blanks.
        if (options[i].rfind("--path", 0) != 0)
            list += std::string(width - options[i].size() + 2, ' ') + PrintableText(devices[i].path);
        list += '\n';
    }
    return list;
}

} // namespace tavro
