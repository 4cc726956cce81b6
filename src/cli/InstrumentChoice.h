#pragma once
// Which instrument a command works on when several are attached, as the
// command line takes and tells it: --serial S and --path P, and the option
// that picks each attached instrument.

#include "cli/Commands.h"
#include "usb/ChosenBackend.h"

#include <string>
#include <vector>

namespace tavro {

// "serial number SIM0002", "path /dev/hidraw3" or both, printable.
std::string DescribeChoice(const InstrumentChoice& choice);

// --serial S and --path P.
void AddChoiceOptions(CLI::App& command, InstrumentChoice& choice);

// The option that picks devices[index] alone among `devices`: its serial
// number when no other instrument shares it, else its path.
std::string OptionThatPicks(const std::vector<HidDeviceInfo>& devices, size_t index);
// The attached instruments, one per line, each with the option that picks it.
std::string ListWithOptions(const std::vector<HidDeviceInfo>& devices);

} // namespace tavro
