#pragma once
// Which HID backend the commands use: USB through hidapi, or with the global
// option --virtual DIR the virtual instruments that tavro-sim serves in DIR.

#include "cli/Commands.h"
#include "package/Package.h"
#include "usb/HidBackend.h"

#include <array>

#include <memory>
#include <string>

namespace tavro {

// Adds --virtual DIR; global options may also follow the command.
void AddBackendOption(CLI::App& app, CliContext& context);
std::unique_ptr<HidBackend> MakeBackend(const CliContext& context);
// Takes the instrument's USB ids from the language file's [Config] section,
// where it has them; a value that is no USB id is a usage error (exit 2).
void ApplyConfiguredUsbIds(const CliContext& context);
// "1209:7A70".
std::string UsbIdsText(uint16_t vendorId, uint16_t productId);
// "1209:7A70" for the configured ids.
std::string ConfiguredUsbIds();
// That no instrument with the configured ids was found, and where it was
// looked for; `chosen` names the one asked for ("serial number SIM0002").
std::string NoInstrumentFound(const CliContext& context, const std::string& chosen = "");
// What to do so that the instrument is there: on USB, connect it and start
// it in update mode with the keys the package names; with --virtual, serve
// one in that directory.
std::string StartHint(const CliContext& context, const std::array<std::string, kMaxParts>& keyNames);
// Why an instrument that was found cannot be opened, and what to do about it:
// for a permission problem on USB, the udev rule.
std::string DescribeOpenFailure(const CliContext& context, const OpenFailure& failure);

} // namespace tavro
