// devices: lists the attached instruments that carry the configured USB ids,
// with path, ids and serial number, and says whether each can be opened.

#include "cli/Backend.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "usb/CommonUsb.h"

#include <ostream>

namespace tavro {

namespace {

void ListDevices(const CliContext& context)
{
    ApplyConfiguredUsbIds(context);
    const auto backend = MakeBackend(context);
    const auto devices = backend->Enumerate(static_cast<uint16_t>(g_usbVendorId),
                                            static_cast<uint16_t>(g_usbProductId));
    if (devices.empty())
        throw CommandFailure(kExitNoInstrument, NoInstrumentFound(context));
    std::string unopenable;
    for (const HidDeviceInfo& device : devices) {
        context.Out() << PrintableText(device.path) << "  " << UsbIdsText(device.vendorId, device.productId) << "  "
                      << (device.serialNumber.empty() ? "no serial number"
                                                      : "serial " + PrintableText(device.serialNumber))
                      << '\n';
        // Opening and closing at once, as the presence check does, tells
        // "found" apart from "found but out of reach".
        OpenFailure failure;
        if (!backend->Open(device, &failure))
            unopenable += DescribeOpenFailure(context, failure);
    }
    if (devices.size() > 1)
        context.Err() << "More than one instrument is attached; an update needs exactly one.\n";
    if (!unopenable.empty()) {
        unopenable.pop_back();
        throw CommandFailure(kExitNoInstrument, unopenable);
    }
}

} // namespace

void AddDevicesCommand(CLI::App& app, CliContext& context)
{
    CLI::App* command =
        app.add_subcommand("devices", "List the attached instruments: path, USB ids, serial number");
    command->callback([&context] { ListDevices(context); });
}

} // namespace tavro
