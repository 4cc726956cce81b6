#pragma once
// tavro-sim's command line: its options, and the instruments and faults they describe.

#include "sim/FaultSpec.h"
#include "sim/Instrument.h"
#include "sim/StandardInstrument.h"
#include "usb/CommonUsb.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}

namespace tavro::sim {

// What the command line asks for.
struct SimOptions {
    std::string directory;
    unsigned count = 1;
    uint32_t vendorId = kDefaultVendorId;
    uint32_t productId = kDefaultProductId;
    std::string serialPrefix = "SIM";
    uint64_t latencyMs = 0;
    std::string dumpDirectory;
    std::vector<std::string> faults;
    uint64_t vanishAfterReports = 0;
    std::vector<std::string> faultSerials;
    std::vector<std::string> ports;
    std::string commands;
    std::vector<std::string> chipTypes;
    uint64_t eraseMs = 0;
    bool eraseNeverCompletes = false;
    bool rehearsalTiming = false;
    StandardInstrumentOptions families;
};

// Adds the options; the returned option tells whether --erase-ms was given.
CLI::Option* AddOptions(CLI::App& app, SimOptions& o);

// The fault plan of the options. Throws on a fault that does not parse.
FaultPlan PlanOf(const SimOptions& o);

// One instrument as the options shape it, with the fault plan when
// --fault-serial names it or names none.
std::unique_ptr<Instrument> MakeInstrument(const SimOptions& o, const FaultPlan& plan, InstrumentOptions options);

// The instruments the options describe, each with its faults. Throws on a
// chip type or fault that does not parse.
std::vector<std::unique_ptr<Instrument>> MakeInstruments(SimOptions& o);

} // namespace tavro::sim
