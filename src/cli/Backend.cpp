#include "cli/Backend.h"

#include "update/UsbIds.h"
#include "usb/CommonUsb.h"
#include "usb/HidapiBackend.h"
#ifdef TAVRO_HAVE_VIRTUAL_BACKEND
#include "usb/SocketBackend.h"
#endif

#include <cstdio>

namespace tavro {

void AddBackendOption(CLI::App& app, CliContext& context)
{
    app.add_option("--virtual", context.virtualDirectory,
                   "Use the virtual instruments that tavro-sim serves in DIR instead of USB")
        ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
        ->type_name("DIR");
    // "tavro-update-cli devices --virtual DIR" reads as naturally as the other
    // order: global options may follow any command, also those added later.
    app.fallthrough();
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
    throw CommandFailure(kExitUsage, "--virtual is not available on this platform");
#endif
}

void ApplyConfiguredUsbIds(const CliContext& context)
{
    const UsbIdsReading ids = ReadUsbIds(context.language);
    if (!ids.problem.empty())
        throw CommandFailure(kExitUsage, ids.problem);
    ApplyUsbIds(ids.ids);
}

std::string UsbIdsText(uint16_t vendorId, uint16_t productId)
{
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
    const std::string where = context.virtualDirectory.empty() ? "" : " in " + context.virtualDirectory.string();
    return "No instrument " + (chosen.empty() ? "" : "with " + chosen + " ") + "found (USB id " + ConfiguredUsbIds() +
           where + ").";
}

std::string DescribeOpenFailure(const CliContext& context, const OpenFailure& failure)
{
    std::string text = "The instrument was found but cannot be opened: " + failure.text + "\n";
    if (!failure.permissionDenied)
        return text;
    if (!context.virtualDirectory.empty())
        return text + "Check the permissions of the sockets in " + context.virtualDirectory.string() + ".\n";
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
