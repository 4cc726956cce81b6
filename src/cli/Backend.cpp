/*
 * Turns the choice between USB and a directory of virtual instruments into a backend, and words
 * the messages for when no instrument can be reached. Parsing stores the directory in the context,
 * and an empty path there means USB; MakeBackend, the hints and the failure texts each test that
 * same field, so they agree on where was searched. The USB ids in messages are read from
 * process-wide values when the text is built, so ApplyConfiguredUsbIds has to run before them.
 */
#include "cli/Backend.h"

#include "cli/Output.h"
#include "cli/TerminalTexts.h"
#include "common/NativeFile.h"
#include "update/UsbIds.h"
#include "usb/CommonUsb.h"
#include "usb/HidapiBackend.h"
#ifdef TAVRO_HAVE_VIRTUAL_BACKEND
#include "usb/SocketBackend.h"
#endif

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>

namespace tavro {

namespace {

// CLI11's own check reads the name in the system's code page; ours is UTF-8,
// so a folder with any character in its name is found on Windows too.
std::string CheckExistingDirectory(const std::string& text)
{
    // Taking the error code keeps a failed lookup from throwing out of the parser; for a missing
    // name exists() is then simply false.
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(native::PathFromUtf8(text), ec);
    if (!std::filesystem::exists(status))
        return "Directory does not exist: " + text;
    if (!std::filesystem::is_directory(status))
        return "Directory is actually a file: " + text;
    // To CLI11 an empty string means the value is valid.
    return {};
}

} // namespace

void AddBackendOption(CLI::App& app, CliContext& context)
{
    // The folder's name is UTF-8 (common/Arguments.h), which std::filesystem
    // does not take a narrow string for on Windows.
    app.add_option_function<std::string>(
           "--virtual", [&context](const std::string& text) { context.virtualDirectory = native::PathFromUtf8(text); },
           "Use the virtual instruments that tavro-sim serves in DIR instead of USB")
        ->check(CLI::Validator(CheckExistingDirectory, ""))
        ->type_name("DIR");
    // "tavro-update-cli devices --virtual DIR" reads as naturally as the other
    // order: global options may follow any command, also those added later.
    app.fallthrough();
    // Commands added later inherit the setting from app, but those already there need it set. The
    // empty filter lists them all; a call without argument would list only the parsed ones.
    for (CLI::App* command : app.get_subcommands({}))
        command->fallthrough();
}

std::unique_ptr<HidBackend> MakeBackend(const CliContext& context)
{
    if (context.virtualDirectory.empty())
        return std::make_unique<HidapiBackend>();
#ifdef TAVRO_HAVE_VIRTUAL_BACKEND
    return std::make_unique<SocketBackend>(context.virtualDirectory);
#else
    // The option parses in every build, so one without the socket backend refuses here rather than
    // fall back to USB and reach a real instrument.
    throw CommandFailure(kExitUsage, "--virtual is not available on this platform");
#endif
}

void ApplyConfiguredUsbIds(const CliContext& context)
{
    const UsbIdsReading ids = ReadUsbIds(context.language);
    // Thrown before the ids are applied, so a refused value leaves the current ones in place.
    if (!ids.problem.empty())
        throw CommandFailure(kExitUsage, ids.problem);
    ApplyUsbIds(ids.ids);
}

std::string UsbIdsText(uint16_t vendorId, uint16_t productId)
{
    // Four digits, a colon, four digits and the terminator take 10 of the 16 bytes; zero padding
    // turns 0x0A70 into "0A70".
    char ids[16];
    std::snprintf(ids, sizeof ids, "%04X:%04X", static_cast<unsigned>(vendorId), static_cast<unsigned>(productId));
    return ids;
}

std::string ConfiguredUsbIds()
{
    return UsbIdsText(static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId));
}

std::string NoInstrumentFound(const CliContext& context, const std::string& chosen)
{
    const std::string where = context.virtualDirectory.empty() ? "" : " in " + native::Utf8FromPath(context.virtualDirectory);
    return "No instrument " + (chosen.empty() ? "" : "with " + chosen + " ") + "found (USB id " + ConfiguredUsbIds() +
           where + ").";
}

std::string StartHint(const CliContext& context, const std::array<std::string, kMaxParts>& keyNames)
{
    if (context.virtualDirectory.empty())
        return UpdateModeHint(keyNames);
    return "Serve a virtual instrument there: tavro-sim --dir " +
           PrintableText(native::Utf8FromPath(context.virtualDirectory));
}

std::string DescribeOpenFailure(const CliContext& context, const OpenFailure& failure)
{
    std::string text = "The instrument was found but cannot be opened: " + failure.text + "\n";
    if (!failure.permissionDenied)
        return text;
    // Tested before the platform's advice, as neither replugging nor a udev rule changes the
    // permissions of a socket.
    if (!context.virtualDirectory.empty())
        return text + "Check the permissions of the sockets in " + native::Utf8FromPath(context.virtualDirectory) + ".\n";
#ifdef _WIN32
    return text +
           "Windows refused access: close any other program that has the instrument open, then unplug and replug "
           "it.\n";
#else
    return text +
           "Give your user access with the udev rule, then unplug and replug the instrument:\n"
           "  sudo cp packaging/70-tavro-update.rules /etc/udev/rules.d/\n"
           "  sudo udevadm control --reload-rules && sudo udevadm trigger\n"
           "(installed packages place it in /usr/lib/udev/rules.d; see \"Linux access\" in README.md)\n";
#endif
}

} // namespace tavro
