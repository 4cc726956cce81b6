// Choosing one of several instruments that tavro-sim serves: flash updates the
// chosen one and leaves the other alone; devices lists them with the option
// that picks each and tells a busy one apart; instruments that share a serial
// number, as in update mode, are told apart by their ports.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"
#include "usb/SocketBackend.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// Runs the real command line against tavro-sim processes that serve virtual instruments in a
// folder of sockets, and judges the result by exit codes, by printed text and by what each
// instrument leaves under the dump folder. The fixture writes one package with a single part, A1,
// whose data is a known pattern. A test starts the instruments, calls Cli, stops the instruments
// and only then reads the dumps, so that nothing is still being written. The derived fixture
// replaces the single process with two that share a serial number and are known by their ports.
class ChoosingE2e : public ::testing::Test {
protected:
    ChoosingE2e()
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "", ""}, {}};
        contents.parts.push_back(
            {"A1", ReadFileBytes(fs::path(TAVRO_EXAMPLES_DIR) / "demo" / "A1.ini"), data, {}, {}});
        std::string error;
        // A fatal assertion returns from its function without a value, which a constructor does
        // not allow, so a failure is only recorded here. The same holds for StartTwo, which has to
        // return the process.
        EXPECT_TRUE(WritePackage(package, contents, &error)) << error;
    }

    std::unique_ptr<SimProcess> StartTwo()
    {
        const std::vector<std::string> args = {"--dump-dir", dumps.string(), "--count", "2"};
        auto sim = std::make_unique<SimProcess>(sockets, args, "SIM0002");
        EXPECT_TRUE(sim->Ready()) << sim->Err();
        return sim;
    }
    // Being fatal, the assertion leaves Stop alone on failure; the calling test goes on to its own
    // checks.
    void Stop(SimProcess& sim) { ASSERT_TRUE(sim.Stop()); }
    ProcessResult Cli(std::vector<std::string> args)
    {
        // Added to every run, so the command line looks for instruments in this fixture's folder.
        args.insert(args.end(), {"--virtual", sockets});
        return RunProcess(TAVRO_CLI_PATH, args, 60000);
    }
    bool Written(const std::string& serial) const
    {
        // The flash may be larger than the part, so only its first 10000 bytes are compared. The
        // size is tested first because std::equal would otherwise read past the end of a shorter
        // dump.
        const auto flash = ReadFileBytes(dumps / serial / "A1.bin");
        return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
    }
    // Goes by the request log instead of the flash content, so an instrument that got a request
    // but no data does not pass as untouched.
    bool Untouched(const std::string& serial) const { return ReadText(dumps / serial / "requests.log").empty(); }

    // Must stay the first member: sockets, dumps and package are built from it in the order of
    // declaration, and it is destroyed after them. The constructor's body runs when all members
    // exist, so it can use package and data.
    ScratchDir temp{"tavro-choose"};
    std::string sockets = (temp.Path() / "devices").string();
    fs::path dumps = temp.Path() / "dumps";
    std::string package = (temp.Path() / "update.DAT").string();
    std::vector<uint8_t> data = Pattern(10000, 7);
};

TEST_F(ChoosingE2e, FlashUpdatesTheChosenInstrumentAlone)
{
    struct Case {
        const char* name;
        std::vector<std::string> choice;
        const char* updated;
        const char* untouched;
    };
    // The chosen instrument is once the second and once the first, so taking a fixed one of the
    // two would fail a case.
    const std::vector<Case> cases = {
        {"by serial number", {"--serial", "SIM0002"}, "SIM0002", "SIM0001"},
        {"by path", {"--path", DevicePath(sockets, "SIM0001")}, "SIM0001", "SIM0002"},
        {"by both", {"--serial", "SIM0002", "--path", DevicePath(sockets, "SIM0002")}, "SIM0002", "SIM0001"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The dump folder is shared by the cases, the process is not. The second case expects
        // SIM0002 untouched although the first updated it, which relies on a new tavro-sim
        // starting with an empty request log.
        auto sim = StartTwo();
        std::vector<std::string> args = {"flash", package};
        args.insert(args.end(), c.choice.begin(), c.choice.end());
        const ProcessResult run = Cli(args);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        Stop(*sim);
        EXPECT_TRUE(Written(c.updated));
        EXPECT_TRUE(Untouched(c.untouched));
    }
}

TEST_F(ChoosingE2e, WithoutAChoiceFlashRefusesAndNamesTheOptions)
{
    auto sim = StartTwo();
    const ProcessResult none = Cli({"flash", package});
    EXPECT_EQ(none.exitCode, 4);
    // The text is matched across its lines, so the order of the instruments and the option offered
    // for each are checked along with the message.
    EXPECT_NE(none.err.find("More than one instrument is attached (USB id 1209:7A70); choose the one to update:\n"
                            "  --serial SIM0001  " + DevicePath(sockets, "SIM0001") + "\n"
                            "  --serial SIM0002  " + DevicePath(sockets, "SIM0002") + "\n"),
              std::string::npos)
        << none.err;

    const ProcessResult unknown = Cli({"flash", package, "--serial", "SIM0009"});
    EXPECT_EQ(unknown.exitCode, 4);
    EXPECT_NE(unknown.err.find("No instrument with serial number SIM0009 found"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("The attached instruments:\n  --serial SIM0001"), std::string::npos) << unknown.err;
    Stop(*sim);
    EXPECT_TRUE(Untouched("SIM0001"));
    EXPECT_TRUE(Untouched("SIM0002"));
}

TEST_F(ChoosingE2e, DevicesListsSelectsAndTellsBusyApart)
{
    auto sim = StartTwo();
    // A client inside the test plays the other program that keeps an instrument busy.
    SocketBackend other(sockets);
    const auto found = other.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 2u);
    // Picks SIM0001 by its serial number, so the order of enumeration does not matter. The link
    // must stay in scope to the end of the test: once it is released, SIM0001 would no longer be
    // reported as busy.
    const auto held = other.Open(found[0].serialNumber == "SIM0001" ? found[0] : found[1], nullptr);
    ASSERT_TRUE(held);

    // The paths stand inside JSON strings, where the backslashes of a Windows path have to be
    // doubled.
    const std::string first = JsonEscaped(DevicePath(sockets, "SIM0001"));
    const std::string second = JsonEscaped(DevicePath(sockets, "SIM0002"));
    const ProcessResult json = Cli({"devices", "--json"});
    EXPECT_EQ(json.exitCode, 4) << "one instrument cannot be opened: " << json.err;
    // Compared whole: a busy instrument still gets its record, with a "problem" field that the
    // free one lacks, and the error follows as a last record on the same stream.
    EXPECT_EQ(json.out,
              "{\"type\":\"device\",\"path\":\"" + first + "\",\"vendorId\":\"1209\",\"productId\":"
              "\"7A70\",\"serial\":\"SIM0001\",\"port\":\"sim-1\",\"product\":\"virtual instrument\",\"open\":\"busy\",\"problem\":"
              "\"the instrument is in use by another program: " + first + "\",\"select\":"
              "\"--serial SIM0001\"}\n"
              "{\"type\":\"device\",\"path\":\"" + second + "\",\"vendorId\":\"1209\",\"productId\":"
              "\"7A70\",\"serial\":\"SIM0002\",\"port\":\"sim-2\",\"product\":\"virtual instrument\",\"open\":\"ok\",\"select\":"
              "\"--serial SIM0002\"}\n"
              "{\"type\":\"error\",\"code\":4,\"key\":\"instrument\",\"message\":\"The instrument was found but "
              "cannot be opened: the instrument is in use by another program: " +
                  first + "\"}\n");

    // The choice limits the exit code as well as the list: the busy SIM0001 is not selected, so
    // the result is 0. Choosing it by its port below prints its line and still gives 4.
    const ProcessResult chosen = Cli({"devices", "--serial", "SIM0002"});
    EXPECT_EQ(chosen.exitCode, 0) << chosen.err;
    EXPECT_EQ(chosen.out, DevicePath(sockets, "SIM0002") + "  1209:7A70  serial SIM0002  port sim-2\n");
    const ProcessResult byPort = Cli({"devices", "--port", "sim-1"});
    EXPECT_EQ(byPort.exitCode, 4) << "busy: " << byPort.err;
    EXPECT_EQ(byPort.out, DevicePath(sockets, "SIM0001") + "  1209:7A70  serial SIM0001  port sim-1\n");

    const ProcessResult missing = Cli({"devices", "--path", DevicePath(sockets, "SIM0003")});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_TRUE(missing.out.empty()) << missing.out;
    EXPECT_NE(missing.err.find("No instrument with path " + DevicePath(sockets, "SIM0003") + " found"), std::string::npos)
        << missing.err;
    EXPECT_NE(missing.err.find("The attached instruments:\n  --serial SIM0001"), std::string::npos) << missing.err;
}

// Two instruments in update mode with one serial number, each in a port of
// its own, served by two tavro-sim as two benches would plug them in.
class SharedSerialE2e : public ChoosingE2e {
protected:
    void SetUp() override
    {
        for (const char* port : {"bench-A", "bench-B"}) {
            // Each process numbers its instruments from 1, so TWIN becomes TWIN0001 in both. Each
            // gets a dump folder named after its port, since the serial number could not keep them
            // apart.
            const std::vector<std::string> args = {"--serial", "TWIN", "--port", port, "--dump-dir",
                                                   (dumps / port).string()};
            sims.push_back(std::make_unique<SimProcess>(sockets, args, port));
            ASSERT_TRUE(sims.back()->Ready()) << sims.back()->Err();
        }
    }
    // On Windows every tavro-sim of the folder looks for the one stop file
    // and the first to see it takes it away: ask until each has gone.
    void StopAll()
    {
        // Wait(0) only looks whether the process has gone, and is asked before each attempt. A
        // process that has ended is therefore not asked to stop again, and TearDown can call this
        // after a test already has.
        for (auto& sim : sims)
            for (int attempt = 0; attempt < 10 && !sim->Wait(0); ++attempt)
                if (AskSimToStop(*sim, sockets))
                    sim->Wait(2000);
    }
    void TearDown() override { StopAll(); }
    // With a port given, the path carries it after the serial number, as in TWIN0001@bench-A; that
    // keeps the two paths distinct.
    std::string At(const std::string& port) const { return DevicePath(sockets, "TWIN0001@" + port); }
    std::string Requests(const std::string& port) const { return ReadText(dumps / port / "requests.log"); }
    // A1.bin lies directly in the folder given as --dump-dir here, without the level per
    // instrument that Written expects.
    bool WrittenAt(const std::string& port) const
    {
        const auto flash = ReadFileBytes(dumps / port / "A1.bin");
        return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
    }

    std::vector<std::unique_ptr<SimProcess>> sims;
};

TEST_F(SharedSerialE2e, DevicesShowsThePortsAndFlashChoosesByPort)
{
    const ProcessResult list = Cli({"devices"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, At("bench-A") + "  1209:7A70  serial TWIN0001  port bench-A\n" + At("bench-B") +
                            "  1209:7A70  serial TWIN0001  port bench-B\n");
    const ProcessResult json = Cli({"devices", "--json", "--port", "bench-B"});
    EXPECT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"serial\":\"TWIN0001\",\"port\":\"bench-B\""), std::string::npos) << json.out;
    // The suggested option is one that picks a single instrument: the port here, where SIM0001 and
    // SIM0002 were offered by serial number.
    EXPECT_NE(json.out.find("\"select\":\"--port bench-B\"}"), std::string::npos) << json.out;

    // Without a choice the refusal offers the ports, since the serial number picks neither.
    const ProcessResult none = Cli({"flash", package});
    EXPECT_EQ(none.exitCode, 4);
    EXPECT_NE(none.err.find("  --port bench-A  " + At("bench-A") + "\n  --port bench-B  " + At("bench-B") + "\n"),
              std::string::npos)
        << none.err;

    const ProcessResult one = Cli({"flash", package, "--port", "bench-B", "--json"});
    EXPECT_EQ(one.exitCode, 0) << one.out << one.err;
    EXPECT_NE(one.out.find("{\"type\":\"part\",\"serial\":\"TWIN0001\",\"port\":\"bench-B\","), std::string::npos)
        << one.out;
    StopAll();
    EXPECT_TRUE(WrittenAt("bench-B"));
    EXPECT_TRUE(Requests("bench-A").empty());
}

TEST_F(SharedSerialE2e, SeveralPortsFlashTogetherAndAMissingOneStopsAll)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* said;  // on the error stream
    };
    // Code 4 means that a chosen instrument is not there, 2 that the options contradict each
    // other. One empty port is enough to refuse the run, although bench-A is served.
    const std::vector<Case> cases = {
        {"a port where nothing is plugged in", {"--port", "bench-C"}, 4, "No instrument with port bench-C found"},
        {"one of several ports empty", {"--port", "bench-A", "--port", "bench-C"}, 4,
         "No instrument with port bench-C found"},
        {"a serial number and a port that do not meet", {"--serial", "SIM0001", "--port", "bench-A"}, 4,
         "No instrument with serial number SIM0001 and port bench-A found"},
        {"--all with --port", {"--all", "--port", "bench-A"}, 2, "--port excludes --all"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"flash", package};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = Cli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }

    const ProcessResult both = Cli({"flash", package, "--port", "bench-A", "--port", "bench-B", "--json"});
    EXPECT_EQ(both.exitCode, 0) << both.out << both.err;
    // With several instruments in one run the "serial" field of the outcome holds the path,
    // because TWIN0001 would name both.
    for (const char* port : {"bench-A", "bench-B"})
        EXPECT_NE(both.out.find("\"type\":\"outcome\",\"serial\":\"" + JsonEscaped(At(port)) + "\",\"port\":\"" +
                                port + "\",\"result\":\"succeeded\""),
                  std::string::npos)
            << both.out;
    StopAll();
    EXPECT_TRUE(WrittenAt("bench-A"));
    EXPECT_TRUE(WrittenAt("bench-B"));
}

// A bench scripted through tavro-sim's --commands: instruments arrive at
// ports and leave them while devices and flash look on.
TEST_F(ChoosingE2e, InstrumentsArriveAndLeaveOnCommand)
{
    const fs::path commands = temp.Path() / "bench.txt";
    // The command file exists, still empty, before tavro-sim starts; send only appends to it.
    std::ofstream(commands).close();
    SimProcess sim(sockets, {"--count", "0", "--commands", commands.string(), "--dump-dir", dumps.string()}, "");
    const auto send = [&](const std::string& lines) {
        // Binary mode keeps Windows from turning each line end into two characters. The stream
        // closes when the lambda returns, which hands the text over to the file.
        std::ofstream out(commands, std::ios::app | std::ios::binary);
        out << lines;
    };
    // Waits until the text has appeared at least the given number of times. The output only grows,
    // so a repeated event has to be told from its first occurrence by the count.
    const auto said = [&](const std::string& what, size_t times = 1) {
        return WaitUntil([&] {
            const std::string out = sim.Out();
            size_t n = 0;
            for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
                ++n;
            return n >= times;
        });
    };
    const auto listed = [&] {
        const ProcessResult run = Cli({"devices"});
        return run.out;
    };
    const std::string a1 = DevicePath(sockets, "BENCH@1-1"), a2 = DevicePath(sockets, "BENCH@1-2");

    send("arrive BENCH 1-1\narrive BENCH 1-2\n");
    // Waiting for the second arrival covers the first, whose line comes before it in the file.
    ASSERT_TRUE(said("serving " + a2)) << sim.Out() << sim.Err();
    EXPECT_EQ(listed(), a1 + "  1209:7A70  serial BENCH  port 1-1\n" + a2 + "  1209:7A70  serial BENCH  port 1-2\n");

    // Half a line waits for its end; a port holds one instrument; a stranger line is refused.
    send("leave 1-1\narrive OTHER 1-2\nleave 9-9\nplug in\nleave");
    ASSERT_TRUE(said("gone " + a1)) << sim.Out() << sim.Err();
    // "plug in" is the last complete line sent, so once it is refused the messages about ports 1-2
    // and 9-9 are out too and are checked without waiting.
    EXPECT_TRUE(WaitUntil([&] { return sim.Err().find("not a command: \"plug in\"") != std::string::npos; }))
        << sim.Err();
    EXPECT_NE(sim.Err().find("port 1-2 is taken"), std::string::npos) << sim.Err();
    EXPECT_NE(sim.Err().find("no instrument at port 9-9"), std::string::npos) << sim.Err();
    EXPECT_EQ(listed(), a2 + "  1209:7A70  serial BENCH  port 1-2\n");

    // The line ends; a new instrument takes the port that came free and is
    // updated there; the one pulled out is plugged back in under its old name
    // while a client still holds it.
    SocketBackend client(sockets);
    const auto held = client.Open({a2, 0x1209, 0x7A70, "BENCH", "", 0, "1-2"}, nullptr);
    ASSERT_TRUE(held);
    // Completes the "leave" sent earlier to "leave 1-2", which frees the port before BENCH arrives
    // there again.
    send(" 1-2\narrive OTHER 1-1\narrive BENCH 1-2\n");
    ASSERT_TRUE(said("serving " + DevicePath(sockets, "OTHER@1-1"))) << sim.Out() << sim.Err();
    // The first "serving" line for this path dates from the start of the test, hence two.
    ASSERT_TRUE(said("serving " + a2, 2)) << sim.Out() << sim.Err();
    Report report{};
    // The link belongs to the instrument that was pulled out; one that returns under the same path
    // does not take it over.
    EXPECT_EQ(held->Read(report, 1000), HidIo::Error) << "the old link fails";
    // BENCH is expected first although OTHER arrived before it and has the lower port.
    EXPECT_EQ(listed(), a2 + "  1209:7A70  serial BENCH  port 1-2\n" + DevicePath(sockets, "OTHER@1-1") +
                            "  1209:7A70  serial OTHER  port 1-1\n");
    const ProcessResult flash = Cli({"flash", package, "--port", "1-1"});
    EXPECT_EQ(flash.exitCode, 0) << flash.out << flash.err;
    Stop(sim);
    EXPECT_TRUE(Written("OTHER@1-1"));
    // The devices runs above listed this instrument more than once, so the check also requires
    // that listing leaves the request log empty.
    EXPECT_TRUE(Untouched("BENCH@1-2"));
}

} // namespace
} // namespace tavro::test

