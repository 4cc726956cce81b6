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
#include "SimOptions.h"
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
#else
constexpr const char* kAbout = "Serves virtual tavro instruments as Unix-domain sockets.";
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
