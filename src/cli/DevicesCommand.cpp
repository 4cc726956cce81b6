// devices: lists the attached instruments that carry the configured USB ids,
// with path, ids, serial number and port, and says whether each can be
// opened; --serial, --path and --port list only the chosen ones, --json one
// object a line.

#include "cli/Backend.h"
#include "cli/Commands.h"
#include "cli/InstrumentChoice.h"
#include "cli/Output.h"
#include "usb/CommonUsb.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <ostream>

namespace tavro {

namespace {

struct DevicesOptions {
    InstrumentChoice choice;
    bool json = false;
};

// "ok", "busy", "no permission" or "failed".
const char* OpenState(bool opened, const OpenFailure& failure)
{
    if (opened)
        return "ok";
    if (failure.permissionDenied)
        return "no permission";
    return failure.busy ? "busy" : "failed";
}

// "7A70".
std::string HexId(uint16_t id)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
    return text;
}

void ListDevices(const CliContext& context, const DevicesOptions& options)
{
    ApplyConfiguredUsbIds(context);
    const auto usb = MakeBackend(context);
    ChosenBackend backend(*usb, options.choice);
    const auto devices = backend.Enumerate(static_cast<uint16_t>(g_usbVendorId),
                                           static_cast<uint16_t>(g_usbProductId));
    if (devices.empty()) {
        std::string absent = NoInstrumentFound(context, DescribeChoice(options.choice));
        // The choice missed: show what it could have picked.
        if (std::string others = ListWithOptions(backend.EnumerateAll(static_cast<uint16_t>(g_usbVendorId),
                                                                      static_cast<uint16_t>(g_usbProductId)));
            !others.empty()) {
            others.pop_back();
            absent += "\nThe attached instruments:\n" + others;
        }
        throw CommandFailure(kExitNoInstrument, absent);
    }
    // The option that picks each one among all attached, not only among
    // those chosen: a serial number shared with one left out picks both.
    const auto attached =
        backend.EnumerateAll(static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId));
    const auto select = [&attached](const HidDeviceInfo& device) {
        for (size_t k = 0; k < attached.size(); ++k)
            if (attached[k].path == device.path)
                return OptionThatPicks(attached, k);
        return "--path " + PrintableText(device.path);
    };
    std::string unopenable;
    for (size_t i = 0; i < devices.size(); ++i) {
        const HidDeviceInfo& device = devices[i];
        // Opening and closing at once, as the presence check does, tells
        // "found" apart from "found but out of reach".
        OpenFailure failure;
        const bool opened = backend.Open(device, &failure) != nullptr;
        if (!opened)
            unopenable += DescribeOpenFailure(context, failure);
        if (options.json) {
            context.Out() << "{\"type\":\"device\",\"path\":" << JsonString(device.path) << ",\"vendorId\":\""
                          << HexId(device.vendorId) << "\",\"productId\":\"" << HexId(device.productId)
                          << "\",\"serial\":" << JsonString(device.serialNumber)
                          << ",\"port\":" << JsonString(device.port)
                          << ",\"product\":" << JsonString(device.product) << ",\"open\":\""
                          << OpenState(opened, failure) << "\""
                          << (opened ? "" : ",\"problem\":" + JsonString(failure.text))
                          << ",\"select\":" << JsonString(select(device)) << "}\n";
            continue;
        }
        context.Out() << PrintableText(device.path) << "  " << UsbIdsText(device.vendorId, device.productId) << "  "
                      << (device.serialNumber.empty() ? "no serial number"
                                                      : "serial " + PrintableText(device.serialNumber))
                      << (device.port.empty() ? "" : "  port " + PrintableText(device.port)) << '\n';
    }
    if (devices.size() > 1 && !options.json)  // JSON lines tell it by their "select"
        context.Err() << "More than one instrument is attached; flash updates the one chosen with --serial or --path.\n";
    if (!unopenable.empty()) {
        unopenable.pop_back();
        throw CommandFailure(kExitNoInstrument, unopenable);
    }
}

} // namespace

void AddDevicesCommand(CLI::App& app, CliContext& context)
{
    auto options = std::make_shared<DevicesOptions>();
    CLI::App* command =
        app.add_subcommand("devices", "List the attached instruments: path, USB ids, serial number, port");
    AddChoiceOptions(*command, options->choice);
    command->add_flag("-j,--json", options->json,
                      "One JSON object a line: path, ids, serial number, port and whether it can be opened");
    command->callback([&context, options] { ListDevices(context, *options); });
}

} // namespace tavro
