#pragma once
// Which instrument a command works on when several are attached, as the
// command line takes and tells it: --serial S, --path P and --port PORT, and
// the option that picks each attached instrument.

#include "cli/Commands.h"
#include "usb/ChosenBackend.h"

#include <string>
#include <vector>

namespace tavro {

// "serial number SIM0002", "path /dev/hidraw3", "port 1-2.3 or 1-2.4", or
// several of them joined by "and", printable.
std::string DescribeChoice(const InstrumentChoice& choice);

// --serial S, --path P and --port PORT (repeatable).
void AddChoiceOptions(CLI::App& command, InstrumentChoice& choice);
// --port PORT alone, for commands that take several --serial as well;
// `several` ends the help: "more than once for ...".
CLI::Option* AddPortOption(CLI::App& command, std::vector<std::string>& ports, const std::string& several);

// The option that picks devices[index] alone among `devices`: its serial
// number when no other instrument shares it, else its port when no other is
// plugged into the same one, else its path.
std::string OptionThatPicks(const std::vector<HidDeviceInfo>& devices, size_t index);
// The attached instruments, one per line, each with the option that picks it.
std::string ListWithOptions(const std::vector<HidDeviceInfo>& devices);

} // namespace tavro
