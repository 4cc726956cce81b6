// tavro-sim: serves virtual instruments as Unix-domain sockets in a directory,
// for the window, the command line and the end-to-end tests. Ending it (SIGINT,
// SIGTERM) unplugs them and removes the sockets; killing it leaves sockets that
// refuse connections, which clients take for absent instruments. SIGUSR1 dumps
// the flash images and logs into --dump-dir; so does a clean exit.
// On Windows the instruments are named pipes, each with a marker file in the
// folder; Ctrl-C, Ctrl-Break and closing the console end it, and the files
// "tavro-sim.dump" and "tavro-sim.stop" put in the folder ask for a dump and
// for the end. With --commands FILE, lines appended to FILE plug instruments
// in ("arrive SERIAL PORT") and pull them out ("leave PORT"), as on a bench.

#include "common/Arguments.h"
#include "common/Clock.h"
#include "common/NativeFile.h"
#include "sim/Dump.h"
#include "sim/FaultSpec.h"
#include "sim/LocalServer.h"
#include "sim/StandardInstrument.h"
#include "sim/Timing.h"
#include "usb/CommonUsb.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tavro;
using namespace tavro::sim;

using Server = LocalServer;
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

Server* g_server = nullptr;

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (g_server)
            g_server->RequestStop();
        return TRUE;
    default:
        return FALSE;
    }
}

void InstallSignals() { SetConsoleCtrlHandler(OnConsoleControl, TRUE); }
#else
extern "C" void OnStopSignal(int)
{
    if (g_server)
        g_server->RequestStop();
}

extern "C" void OnDumpSignal(int)
{
    if (g_server)
        g_server->RequestDump();
}

void InstallSignals()
{
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStopSignal;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    action.sa_handler = OnDumpSignal;
    sigaction(SIGUSR1, &action, nullptr);
    action.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &action, nullptr);
}
#endif

// "A1=0x02,0xA1" -> family A1 selected by chip types 0x02 and 0xA1.
bool ParseChipTypes(const std::string& text, StandardInstrumentOptions& options, std::string& error)
{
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
    target->clear();
    std::stringstream list(text.substr(equals + 1));
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(item.c_str(), &end, 0);
        if (item.empty() || *end != '\0' || value > 0xFF) {
            error = "bad chip type \"" + item + "\" in \"" + text + "\"";
            return false;
        }
        target->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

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

std::string SerialOf(const std::string& prefix, unsigned index)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04u", index + 1);
    return prefix + digits;
}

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
// The defaults in the help come from the values the options start with, so
// the help (and the manual page, which a test holds to it) cannot drift.
CLI::Option* AddOptions(CLI::App& app, SimOptions& o)
{
    auto withDefault = [](const std::string& text, const std::string& value) {
        return text + " (default " + value + ")";
    };
    const StandardInstrumentOptions defaults;
    app.add_option("--dir", o.directory, kDirectoryHelp)->required();
    app.add_option("--count", o.count,
                   withDefault("Number of instruments, 0 to 16 (0: only those --commands plugs in)",
                               std::to_string(o.count)))
        ->check(CLI::Range(0u, 16u));
    app.add_option("--vid", o.vendorId,
                   withDefault("USB vendor id to announce (0x for hexadecimal)", Hex(o.vendorId, 4)))
        ->check(CLI::Range(0u, 0xFFFFu));
    app.add_option("--pid", o.productId, withDefault("USB product id to announce", Hex(o.productId, 4)))
        ->check(CLI::Range(0u, 0xFFFFu));
    app.add_option("--serial", o.serialPrefix,
                   withDefault("Serial number prefix; instruments count from 0001", o.serialPrefix));
    app.add_option("--port", o.ports,
                   "Port of the next instrument, as clients list it; its file is then named SERIAL@PORT (may be "
                   "given once per instrument; default sim-1, sim-2, ... and the file named SERIAL)")
        ->type_name("PORT")
        ->allow_extra_args(false);
    app.add_option("--commands", o.commands,
                   "Follow FILE for lines appended to it: \"arrive SERIAL PORT\" plugs an instrument in, "
                   "\"leave PORT\" pulls it out")
        ->type_name("FILE");
    auto* latency = app.add_option(
        "--latency-ms", o.latencyMs,
        withDefault("Time every report takes on the link, each way, in ms", std::to_string(o.latencyMs)));
    auto* eraseOption = app.add_option("--erase-ms", o.eraseMs,
                                       withDefault("Time a sector erase takes, in ms (A2 and C1)",
                                                   "A2 " + std::to_string(defaults.a2.eraseDurationMs) + ", C1 " +
                                                       std::to_string(defaults.c1.eraseDurationMs)));
    app.add_flag("--erase-never-completes", o.eraseNeverCompletes, "Erases never finish (A2 and C1)");
    auto* a2Pack = app.add_option("--a2-pack-ms", o.families.a2.packWriteMs,
                   withDefault("Time the A2 flash takes to program a pack, in ms",
                               std::to_string(defaults.a2.packWriteMs)));
    app.add_option("--c1-capacity", o.families.c1.capacity,
                   withDefault("C1 serial flash size in bytes", std::to_string(defaults.c1.capacity)));
    auto* c1Chunk = app.add_option("--c1-chunk-ms", o.families.c1.chunkWriteMs,
                   withDefault("Time the C1 flash takes to program a chunk, in ms",
                               std::to_string(defaults.c1.chunkWriteMs)));
    app.add_option("--a1-chip-size", o.families.a1.chipSize,
                   withDefault("A1 block writer flash size in bytes", std::to_string(defaults.a1.chipSize)));
    auto* a1Write = app.add_option("--a1-write-ms", o.families.a1.writeTimeMs,
                                   withDefault("Time the A1 block writer takes per packet, in ms",
                                               std::to_string(defaults.a1.writeTimeMs)));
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
    app.add_option("--chip-types", o.chipTypes,
                   withDefault("Handshake chip types of a family, e.g. A1=0x02,0xA1", ChipTypesText(defaults)));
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
    for (const std::string& text : o.chipTypes)
        if (!ParseChipTypes(text, o.families, error))
            throw std::runtime_error(error);
    const FaultPlan plan = PlanOf(o);

    if (o.ports.size() > o.count)
        throw std::runtime_error("--port given " + std::to_string(o.ports.size()) + " times for " +
                                 std::to_string(o.count) + " instrument(s)");
    std::vector<std::unique_ptr<Instrument>> instruments;
    for (unsigned i = 0; i < o.count; ++i) {
        InstrumentOptions options{static_cast<uint16_t>(o.vendorId), static_cast<uint16_t>(o.productId),
                                  SerialOf(o.serialPrefix, i), o.latencyMs};
        options.portInFileName = i < o.ports.size();
        options.port = options.portInFileName ? o.ports[i] : "sim-" + std::to_string(i + 1);
        instruments.push_back(MakeInstrument(o, plan, std::move(options)));
    }
    return instruments;
}

// One line written whole: the server and the --commands follower both speak,
// from threads of their own.
void SayLine(std::FILE* stream, const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// Follows the --commands file while the server runs: every whole line
// appended to it is one plug, done in the order written. Ends when `done`.
void FollowCommands(const SimOptions& o, Server& server, const std::atomic<bool>& done)
{
    const FaultPlan plan = PlanOf(o);
    const std::filesystem::path file = native::PathFromUtf8(o.commands);
    std::streamoff offset = 0;
    std::string partial;
    while (!done) {
        std::ifstream in(file, std::ios::binary);
        if (in && in.seekg(offset)) {
            char chunk[4096];
            while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
                partial.append(chunk, static_cast<size_t>(in.gcount()));
                offset += in.gcount();
            }
        }
        for (size_t end; (end = partial.find('\n')) != std::string::npos; partial.erase(0, end + 1)) {
            std::istringstream line(partial.substr(0, end));
            std::string verb, first, second, extra;
            line >> verb >> first >> second >> extra;
            if (verb == "arrive" && !second.empty() && extra.empty()) {
                InstrumentOptions options{static_cast<uint16_t>(o.vendorId), static_cast<uint16_t>(o.productId),
                                          first, o.latencyMs};
                options.port = second;
                options.portInFileName = true;
                server.RequestArrival(MakeInstrument(o, plan, std::move(options)));
            } else if (verb == "leave" && !first.empty() && second.empty()) {
                server.RequestLeave(first);
            } else if (!verb.empty() && verb[0] != '#') {
                SayLine(stderr, "tavro-sim: not a command: \"" + partial.substr(0, end) +
                                    "\" (arrive SERIAL PORT, leave PORT)");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Writes every instrument's flash images and logs into the dump directory, if any.
void DumpAll(Server& server, const std::string& dumpDirectory)
{
    if (dumpDirectory.empty())
        return;
    // UTF-8 names, which a narrow std::filesystem::path would misread on Windows.
    const std::filesystem::path folder = native::PathFromUtf8(dumpDirectory);
    const std::vector<Instrument*> instruments = server.Instruments();
    for (size_t index = 0; index < instruments.size(); ++index) {
        // The instrument's file without its suffix: the serial number, or
        // serial and port where instruments share a serial number.
        const std::filesystem::path target =
            instruments.size() == 1 ? folder : folder / server.SocketPath(index).stem();
        std::string why;
        if (!DumpInstrument(*instruments[index], target, &why))
            SayLine(stderr, "tavro-sim: " + why);
    }
}

// Serves the instruments until a stop is asked for.
void Serve(SimOptions& options)
{
    SystemClock clock;
    Server server(native::PathFromUtf8(options.directory), MakeInstruments(options), clock);
    server.m_onDump = [&server, &options] { DumpAll(server, options.dumpDirectory); };
    server.m_onPlug = [](const std::string& what) {
        if (what.rfind("serving ", 0) == 0 || what.rfind("gone ", 0) == 0)
            SayLine(stdout, what);
        else
            SayLine(stderr, "tavro-sim: " + what);
    };
    g_server = &server;
    InstallSignals();
    for (size_t i = 0; i < server.Count(); ++i)
        std::cout << "serving " << native::Utf8FromPath(server.SocketPath(i)) << '\n';
    std::cout.flush();
    std::atomic<bool> done{false};
    std::thread commands;
    if (!options.commands.empty())
        commands = std::thread([&] { FollowCommands(options, server, done); });
    try {
        server.Run();
    } catch (...) {
        done = true;
        if (commands.joinable())
            commands.join();
        throw;
    }
    done = true;
    if (commands.joinable())
        commands.join();
    g_server = nullptr;
    // The dump is complete before the sockets go, so whoever waits for
    // them to vanish finds the files ready.
    DumpAll(server, options.dumpDirectory);
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app{kAbout, "tavro-sim"};
    // "/" starts paths, not options, on Windows as well.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("tavro-sim ") + TAVRO_VERSION, "Print the version and exit");
    SimOptions options;
    CLI::Option* eraseOption = AddOptions(app, options);
    try {
        // UTF-8 on Windows too, so --dir and --dump-dir may name any folder.
        // CLI11 takes a list of arguments last to first.
        std::vector<std::string> args = native::Utf8Arguments(argc, argv);
        std::reverse(args.begin(), args.end());
        app.parse(std::move(args));
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? 0 : 2;  // --help and --version succeed; the rest is a usage error
    }

    if (options.rehearsalTiming) {
        InstrumentOptions link;
        ApplyTiming(InstrumentTiming{}, link, options.families);
        options.latencyMs = link.reportLatencyMs;
    }
    if (eraseOption->count() > 0)
        options.families.a2.eraseDurationMs = options.families.c1.eraseDurationMs = options.eraseMs;
    options.families.a2.eraseNeverCompletes = options.families.c1.eraseNeverCompletes = options.eraseNeverCompletes;

    try {
        Serve(options);
    } catch (const std::exception& e) {
        g_server = nullptr;
        std::cerr << "tavro-sim: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
