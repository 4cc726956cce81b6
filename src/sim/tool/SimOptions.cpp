/*
 * Turns the command line into virtual instruments. AddOptions binds the options to fields of one
 * SimOptions, which the CLI11 parse then fills; chip types and faults stay plain text until
 * MakeInstruments and PlanOf parse them and throw on bad input. MakeInstruments settles the chip
 * types first, then the fault plan, then builds the instruments through MakeInstrument. The
 * follower of the commands file calls PlanOf and MakeInstrument again for later arrivals, with the
 * same SimOptions, so MakeInstruments has to have run before it starts.
 */
#include "SimOptions.h"

#include "common/InstrumentTiming.h"
#include "sim/StandardInstrument.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace tavro::sim {

namespace {

#ifdef _WIN32
constexpr const char* kAbout = "Serves virtual tavro instruments as named pipes.";
constexpr const char* kDirectoryHelp = "Folder for the instruments' pipe markers";
constexpr const char* kDumpHelp = "Where tavro-sim.dump put in --dir and a clean exit write A1.bin, A2.bin, C1.bin, "
                                  "requests.log, statuses.txt";
#else
constexpr const char* kAbout = "Serves virtual tavro instruments as Unix-domain sockets.";
constexpr const char* kDirectoryHelp = "Directory for the instruments' sockets";
constexpr const char* kDumpHelp =
    "Where SIGUSR1 and a clean exit write A1.bin, A2.bin, C1.bin, requests.log, statuses.txt";
#endif

// "A1=0x02,0xA1" -> family A1 selected by chip types 0x02 and 0xA1.
bool ParseChipTypes(const std::string& text, StandardInstrumentOptions& options, std::string& error)
{
    // Without an equals sign substr yields the whole text, so a bare "A1" still finds a target;
    // the separate npos test below is what rejects it, before equals + 1 could wrap to 0.
    const size_t equals = text.find('=');
    const std::string family = text.substr(0, equals);
    std::vector<uint8_t>* target = family == "A1"   ? &options.a1ChipTypes
                                   : family == "A2" ? &options.a2ChipTypes
                                   : family == "C1" ? &options.c1ChipTypes
                                                    : nullptr;
    if (!target || equals == std::string::npos) {
        error = "bad chip types \"" + text + "\": expected A1=, A2= or C1= and a list of bytes";
        return false;
    }
    // A given list replaces the family's default types instead of extending them, and a later list
    // for the same family replaces an earlier one. "A1=" leaves the family with no types at all.
    // After a bad item the list stays partly filled, which is harmless only because the caller
    // throws.
    target->clear();
    std::stringstream list(text.substr(equals + 1));
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        // Base 0 lets the prefix choose the radix: "0x10" is 16, "010" is 8 and "10" is 10.
        const unsigned long value = std::strtoul(item.c_str(), &end, 0);
        // An empty item, as in "A1=,2", needs its own test: strtoul returns 0 for it with end on
        // the terminator, which would pass as chip type 0x00. The range test keeps the cast to a
        // byte lossless.
        if (item.empty() || *end != '\0' || value > 0xFF) {
            error = "bad chip type \"" + item + "\" in \"" + text + "\"";
            return false;
        }
        target->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

// The width is a minimum, padded with zeros: Hex(2, 2) gives "0x02". Up to 8 digits the text needs
// 11 characters with its terminator, so it fits the buffer.
std::string Hex(uint32_t value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(value));
    return text;
}

// "A1=0xA1 A2=0xA2,0x01 C1=0x03": the families' chip types as --chip-types takes them.
std::string ChipTypesText(const StandardInstrumentOptions& options)
{
    std::string text;
    const std::pair<const char*, const std::vector<uint8_t>*> families[] = {
        {"A1", &options.a1ChipTypes}, {"A2", &options.a2ChipTypes}, {"C1", &options.c1ChipTypes}};
    for (const auto& [family, types] : families) {
        text += (text.empty() ? "" : " ") + std::string(family) + "=";
        for (size_t i = 0; i < types->size(); ++i)
            text += (i == 0 ? "" : ",") + Hex((*types)[i], 2);
    }
    return text;
}

// The index counts from 0 and the serial from 1: prefix "SIM" and index 0 give "SIM0001".
std::string SerialOf(const std::string& prefix, unsigned index)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", index + 1);
    return prefix + digits;
}


// Callers pass the value as it stands while options are being added, so this has to run before the
// parse overwrites it.
std::string WithDefault(const std::string& text, const std::string& value)
{
    return text + " (default " + value + ")";
}

// The instruments, their ports and the bench's commands.
void AddBenchOptions(CLI::App& app, SimOptions& o)
{
    // CLI11 keeps references to these fields and writes them during the parse, so the SimOptions
    // must stay alive and in place until then.
    app.add_option("--dir", o.directory, kDirectoryHelp)->required();
    app.add_option("--count", o.count,
                   WithDefault("Number of instruments, 0 to 16 (0: only those --commands plugs in)",
                               std::to_string(o.count)))
        ->check(CLI::Range(0u, 16u));
    // The range checks on both ids make the later casts to uint16_t lossless.
    app.add_option("--vid", o.vendorId,
                   WithDefault("USB vendor id to announce (0x for hexadecimal)", Hex(o.vendorId, 4)))
        ->check(CLI::Range(0u, 0xFFFFu));
    app.add_option("--pid", o.productId, WithDefault("USB product id to announce", Hex(o.productId, 4)))
        ->check(CLI::Range(0u, 0xFFFFu));
    app.add_option("--serial", o.serialPrefix,
                   WithDefault("Serial number prefix; instruments count from 0001", o.serialPrefix));
    // One value per occurrence: a vector option would otherwise also swallow the arguments that
    // follow it. The order given matters, as the first port goes to the first instrument.
    app.add_option("--port", o.ports,
                   "Port of the next instrument, as clients list it; its file is then named SERIAL@PORT (may be "
                   "given once per instrument; default sim-1, sim-2, ... and the file named SERIAL)")
        ->type_name("PORT")
        ->allow_extra_args(false);
    app.add_option("--commands", o.commands,
                   "Follow FILE for lines appended to it: \"arrive SERIAL PORT\" plugs an instrument in, "
                   "\"leave PORT\" pulls it out")
        ->type_name("FILE");
}

// How long the instrument takes; the returned option tells whether --erase-ms was given.
CLI::Option* AddTimingOptions(CLI::App& app, SimOptions& o)
{
    const StandardInstrumentOptions defaults;
    auto* latency = app.add_option(
        "--latency-ms", o.latencyMs,
        WithDefault("Time every report takes on the link, each way, in ms", std::to_string(o.latencyMs)));
    // The help quotes the families' own defaults because eraseMs starts at 0, which is not the
    // time in effect. The caller uses the returned option's count to copy eraseMs into A2 and C1
    // only when it was given, so an explicit 0 still counts.
    auto* eraseOption = app.add_option("--erase-ms", o.eraseMs,
                                       WithDefault("Time a sector erase takes, in ms (A2 and C1)",
                                                   "A2 " + std::to_string(defaults.a2.eraseDurationMs) + ", C1 " +
                                                       std::to_string(defaults.c1.eraseDurationMs)));
    app.add_flag("--erase-never-completes", o.eraseNeverCompletes, "Erases never finish (A2 and C1)");
    auto* a2Pack = app.add_option("--a2-pack-ms", o.families.a2.packWriteMs,
                   WithDefault("Time the A2 flash takes to program a pack, in ms",
                               std::to_string(defaults.a2.packWriteMs)));
    app.add_option("--c1-capacity", o.families.c1.capacity,
                   WithDefault("C1 serial flash size in bytes", std::to_string(defaults.c1.capacity)));
    auto* c1Chunk = app.add_option("--c1-chunk-ms", o.families.c1.chunkWriteMs,
                   WithDefault("Time the C1 flash takes to program a chunk, in ms",
                               std::to_string(defaults.c1.chunkWriteMs)));
    app.add_option("--a1-chip-size", o.families.a1.chipSize,
                   WithDefault("A1 block writer flash size in bytes", std::to_string(defaults.a1.chipSize)));
    auto* a1Write = app.add_option("--a1-write-ms", o.families.a1.writeTimeMs,
                                   WithDefault("Time the A1 block writer takes per packet, in ms",
                                               std::to_string(defaults.a1.writeTimeMs)));
    // The help's numbers come from a default InstrumentTiming, the same value main passes to
    // ApplyTiming. The flag excludes the options that set single times, so giving both is a usage
    // error and neither silently wins; --erase-never-completes may still be combined with it.
    const InstrumentTiming rehearsal;
    app.add_flag("--rehearsal-timing", o.rehearsalTiming,
                 "The timing flash --dry-run rehearses with: " + std::to_string(rehearsal.linkLatencyMs) +
                     " ms per report each way; erases A2 " + std::to_string(rehearsal.a2EraseMs) + ", C1 " +
                     std::to_string(rehearsal.c1EraseMs) + " ms; writes A1 " + std::to_string(rehearsal.a1WriteMs) +
                     ", A2 " + std::to_string(rehearsal.a2PackWriteMs) + ", C1 " +
                     std::to_string(rehearsal.c1ChunkWriteMs) + " ms")
        ->excludes(latency)
        ->excludes(eraseOption)
        ->excludes(a2Pack)
        ->excludes(c1Chunk)
        ->excludes(a1Write);
    return eraseOption;
}

} // namespace

// The defaults in the help come from the values the options start with, so
// the help (and the manual page, which a test holds to it) cannot drift.
CLI::Option* AddOptions(CLI::App& app, SimOptions& o)
{
    const StandardInstrumentOptions defaults;
    AddBenchOptions(app, o);
    CLI::Option* eraseOption = AddTimingOptions(app, o);
    // Kept as text here and parsed in MakeInstruments, so a bad list ends the program with status
    // 1 from main, not with the usage status 2.
    app.add_option("--chip-types", o.chipTypes,
                   WithDefault("Handshake chip types of a family, e.g. A1=0x02,0xA1", ChipTypesText(defaults)));
    app.add_option("--dump-dir", o.dumpDirectory, kDumpHelp);
    app.add_option("--fault", o.faults, "KIND:WHICH:ACTION, e.g. handshake:1-2:refuse or c1.erase:1:vanish");
    app.add_option("--vanish-after-reports", o.vanishAfterReports,
                   "Unplug after this many reports (both ways); 0 never (default 0)");
    app.add_option("--fault-serial", o.faultSerials,
                   "Only the instrument with this serial number gets --fault and --vanish-after-reports "
                   "(may be given more than once; without it, every instrument)")
        ->allow_extra_args(false);
    return eraseOption;
}

// The fault plan of the options. Throws on a fault that does not parse.
FaultPlan PlanOf(const SimOptions& o)
{
    std::string error;
    FaultPlan plan;
    plan.vanishAfterReports = o.vanishAfterReports;
    // The first fault that does not parse ends the loop with its own message; no partial plan is
    // returned.
    for (const std::string& text : o.faults) {
        auto fault = ParseFault(text, &error);
        if (!fault)
            throw std::runtime_error(error);
        plan.faults.push_back(*fault);
    }
    return plan;
}

// One instrument as the options shape it, with the fault plan when
// --fault-serial names it or names none.
std::unique_ptr<Instrument> MakeInstrument(const SimOptions& o, const FaultPlan& plan, InstrumentOptions options)
{
    // Must be decided before the options are moved into the instrument below, since the serial
    // number may be gone afterwards. The match is exact: "SIM1" does not name "SIM0001".
    const bool faulted = o.faultSerials.empty() || std::find(o.faultSerials.begin(), o.faultSerials.end(),
                                                             options.serialNumber) != o.faultSerials.end();
    auto instrument = MakeStandardInstrument(std::move(options), o.families);
    if (faulted)
        instrument->Faults() = plan;
    return instrument;
}

// The instruments the options describe, each with its faults. Throws on a
// chip type or fault that does not parse.
std::vector<std::unique_ptr<Instrument>> MakeInstruments(SimOptions& o)
{
    std::string error;
    // Writes into o.families, which is why this function takes the options non-const. It has to
    // come before the first instrument is built, as MakeInstrument hands those families on.
    for (const std::string& text : o.chipTypes)
        if (!ParseChipTypes(text, o.families, error))
            throw std::runtime_error(error);
    // Parsed even when count is 0. A bad fault therefore throws here, on the main thread, before
    // the commands follower calls PlanOf on its own thread, where an uncaught exception would end
    // the process.
    const FaultPlan plan = PlanOf(o);

    // Fewer ports than instruments is fine, more is an error: two --port with the default count of
    // 1 is refused rather than dropping the second.
    if (o.ports.size() > o.count)
        throw std::runtime_error("--port given " + std::to_string(o.ports.size()) + " times for " +
                                 std::to_string(o.count) + " instrument(s)");
    std::vector<std::unique_ptr<Instrument>> instruments;
    for (unsigned i = 0; i < o.count; ++i) {
        InstrumentOptions options{static_cast<uint16_t>(o.vendorId), static_cast<uint16_t>(o.productId),
                                  SerialOf(o.serialPrefix, i), o.latencyMs};
        // Given ports are used up first, then names follow the instrument's position: with count 2
        // and one port "L1", the first gets "L1" and a file named with its port, the second gets
        // "sim-2" and a file named by serial alone.
        options.portInFileName = i < o.ports.size();
        options.port = options.portInFileName ? o.ports[i] : "sim-" + std::to_string(i + 1);
        instruments.push_back(MakeInstrument(o, plan, std::move(options)));
    }
    return instruments;
}

} // namespace tavro::sim
