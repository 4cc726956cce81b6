// The exit codes a script acts on, one row per situation, with the real
// command line against a real tavro-sim process: the code, the sentence that
// explains it, and whether anything reached the instrument (codes 3 and 4
// promise that nothing did).

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"
#include "usb/SocketBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// What the test does beside the command.
enum class Beside {
    Nothing,
    // The command must then find the instrument but fail to open it, which is a different way to
    // code 4 than finding none.
    HoldInstrument,  // the test keeps the instrument open: busy for the command
    Interrupt,       // SIGINT (Ctrl+C) once the command shows progress
};

// Rows fill this aggregate by position, so reordering the fields changes what existing rows mean;
// a new field belongs at the end with a default, as beside has.
struct ExitCase {
    const char* name;
    // tavro-sim's arguments after --dir and --dump-dir (erases take 20 ms
    // unless they say otherwise); no tavro-sim without them.
    std::optional<std::vector<std::string>> sim;
    // PACKAGE, DAMAGED, OVERSIZED, MISSING, DIR and OUT stand for the files and directories of the run.
    std::vector<std::string> args;
    int code;
    // Matched as a substring of both streams together, so a row need not know which stream carries
    // the sentence.
    const char* says;  // in what the command printed
    Beside beside = Beside::Nothing;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing row would be printed as
// raw bytes.
void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

// GoogleTest builds a new fixture for each row, so the packages, sockets and dumps of one row
// can't affect another.
class ExitCodes : public ::testing::TestWithParam<ExitCase> {
protected:
    // A failed ASSERT here keeps the test body from running, so no row goes on with a package that
    // was not written. MISSING and OUT are deliberately not created.
    void SetUp() override
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "", ""}, {}};
        const fs::path demo = fs::path(TAVRO_EXAMPLES_DIR) / "demo";
        contents.parts.push_back({"A1", ReadFileBytes(demo / "A1.ini"), Pattern(10000, 1), {}, {}});
        contents.parts.push_back({"A2", ReadFileBytes(demo / "A2.ini"), Pattern(150000, 2), {}, {}});
        std::string error;
        ASSERT_TRUE(WritePackage(Path("PACKAGE"), contents, &error)) << error;
        // Its A2 part is larger than the four sectors its configuration describes.
        contents.parts[1].data = Pattern(300000, 2);
        // PACKAGE is already on disk with its 150000 bytes of A2 data, so changing contents
        // affects this second file only.
        ASSERT_TRUE(WritePackage(Path("OVERSIZED"), contents, &error)) << error;
        std::vector<uint8_t> damaged = ReadFileBytes(Path("PACKAGE"));
        // Flipping one bit keeps the file's length, so the row meets a checksum mismatch and not a
        // truncated file. The offset depends on the layout of the package written above: if that
        // moves, FlashOfDamagedPackage may report another error.
        damaged[200] ^= 1;  // a data header
        WriteFileBytes(Path("DAMAGED"), damaged);
        // Rows without a simulator still search an existing, empty directory, so they test finding
        // no instrument and not a bad path.
        fs::create_directories(Path("DIR"));
    }

    std::string Path(const std::string& name) const { return (temp.Path() / name).string(); }

    // Only an argument that equals a placeholder as a whole is replaced: "DIR" becomes a path in
    // the scratch directory, while "--all" or "SIM0002" passes unchanged. A new placeholder must
    // be added to the list below, or the command gets the bare word.
    std::vector<std::string> Expand(const std::vector<std::string>& args) const
    {
        std::vector<std::string> expanded;
        for (const std::string& arg : args) {
            const bool placeholder = arg == "PACKAGE" || arg == "DAMAGED" || arg == "OVERSIZED" || arg == "MISSING" ||
                                     arg == "DIR" || arg == "OUT";
            expanded.push_back(placeholder ? Path(arg) : arg);
        }
        return expanded;
    }

    // Whether any request reached an instrument, from every request log tavro-sim dumped.
    bool AnythingSent() const
    {
        bool sent = false;
        // The iterator throws when the dumps directory does not exist, so call this only after a
        // simulator has run and stopped. It descends into subdirectories, and one non-empty log is
        // enough; an empty log counts as nothing sent.
        for (const auto& entry : fs::recursive_directory_iterator(temp.Path() / "dumps"))
            if (entry.path().filename() == "requests.log")
                sent = sent || !ReadText(entry.path()).empty();
        return sent;
    }

    ScratchDir temp{"tavro-exit"};
};

TEST_P(ExitCodes, TellWhatHappened)
{
    const ExitCase& c = GetParam();
    std::unique_ptr<SimProcess> sim;
    // Tests whether the optional holds a list, not whether the list has entries: an empty list
    // still starts a simulator.
    if (c.sim) {
        std::vector<std::string> args = {"--dump-dir", Path("dumps")};
        // The default is added only when the row sets no erase time, so the option is not passed
        // twice; FlashInterrupted keeps its 300.
        if (std::find(c.sim->begin(), c.sim->end(), "--erase-ms") == c.sim->end())
            args.insert(args.end(), {"--erase-ms", "20"});
        args.insert(args.end(), c.sim->begin(), c.sim->end());
        sim = std::make_unique<SimProcess>(Path("DIR"), args);
        ASSERT_TRUE(sim->Ready()) << sim->Err();
    }
    std::unique_ptr<HidDevice> held;
    if (c.beside == Beside::HoldInstrument) {
        SocketBackend other(Path("DIR"));
        const auto found = other.Enumerate(0x1209, 0x7A70);
        // Exactly one, because found[0] below has to be the instrument the command will try.
        ASSERT_EQ(found.size(), 1u);
        // The handle outlives the backend that opened it and has to stay open until the command
        // has ended.
        held = other.Open(found[0], nullptr);
        ASSERT_TRUE(held);
    }

    ProcessResult run;
    // A signal needs a process that is still running, so this case starts the command in the
    // background; RunProcess returns only with the finished result.
    if (c.beside == Beside::Interrupt) {
        ChildProcess command(TAVRO_CLI_PATH, Expand(c.args));
        // Progress on part 1 proves the update is under way. A stop during the wait for an
        // instrument gives other words, though also code 130.
        ASSERT_TRUE(WaitUntil([&] { return command.Out().find(" part 1/") != std::string::npos; }, 30000))
            << command.Out();
        ASSERT_TRUE(command.Interrupt());
        const auto exit = command.Wait(30000);
        ASSERT_TRUE(exit.has_value()) << "the command did not stop";
        run.exitCode = *exit;
        run.out = command.Out();
        run.err = command.Err();
    } else {
        run = RunProcess(TAVRO_CLI_PATH, Expand(c.args), 60000);
    }
    // Released only now that the command has ended, and before the simulator is stopped; without a
    // held instrument this does nothing.
    held.reset();

    EXPECT_EQ(run.exitCode, c.code) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.out << run.err;
    if (sim) {
        // The request logs are read after a clean stop, since that is when the simulator writes
        // its dumps.
        ASSERT_TRUE(sim->Stop());
        // Checked in both directions: codes 3 and 4 require empty logs, while 0, 1 and 130 require
        // at least one request. A row with code 2 and a simulator would be expected to have sent
        // something, so the usage rows start none.
        EXPECT_EQ(AnythingSent(), c.code != 3 && c.code != 4);
    }
}

// An empty list, yet not the same as {} in a row: {} leaves the optional without a value and
// starts no simulator, while this constant gives it a value and starts one with default arguments.
const std::vector<std::string> kOneSim = {};

// The lambda at the end makes each row's name part of its test name, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryCommand, ExitCodes,
    ::testing::Values(
        ExitCase{"VerifyValid", {}, {"verify", "PACKAGE"}, 0, "Valid: "},
        ExitCase{"FlashSucceeds", kOneSim, {"flash", "PACKAGE", "--virtual", "DIR"}, 0, "Update succeeded."},
        ExitCase{"FlashFailsInItsSecondPart",
                 std::vector<std::string>{"--fault", "handshake:2+:refuse"},
                 {"flash", "PACKAGE", "--virtual", "DIR"},
                 1,
                 "Update failed in part 2/2 A2: "},
        ExitCase{"UnknownOption", {}, {"verify", "PACKAGE", "--fast"}, 2, "--fast"},
        ExitCase{"FlashWithoutPackage", {}, {"flash"}, 2, "PACKAGE is required"},
        ExitCase{"InfoOfMissingPackage", {}, {"info", "MISSING"}, 3, "The update package cannot be opened:"},
        ExitCase{"VerifyOfMissingPackage", {}, {"verify", "MISSING"}, 3, "The update package cannot be opened:"},
        ExitCase{"ExtractOfMissingPackage",
                 {},
                 {"extract", "MISSING", "--part", "1", "--out", "OUT"},
                 3,
                 "The update package cannot be opened:"},
        ExitCase{"FlashOfMissingPackage",
                 kOneSim,
                 {"flash", "MISSING", "--virtual", "DIR"},
                 3,
                 "The update package cannot be opened:"},
        ExitCase{"FlashOfDamagedPackage", kOneSim, {"flash", "DAMAGED", "--virtual", "DIR"}, 3, "the checksum of a part header does not match"},
        // Known unwritable before anything is sent: refused, the instrument untouched.
        ExitCase{"FlashOfAnUnwritablePackage",
                 kOneSim,
                 {"flash", "OVERSIZED", "--virtual", "DIR"},
                 3,
                 "The update package cannot be written (part 2/2, A2 parallel flash): not enough sector size"},
        ExitCase{"SeveralOfAnUnwritablePackage",
                 std::vector<std::string>{"--count", "2"},
                 {"flash", "OVERSIZED", "--virtual", "DIR", "--all"},
                 3,
                 "Nothing was sent to any instrument."},
        ExitCase{"InfoOfDamagedPackage", {}, {"info", "DAMAGED", "--json"}, 3, "{\"type\":\"error\",\"code\":3,"},
        ExitCase{"DevicesFindsNone", {}, {"devices", "--virtual", "DIR"}, 4, "No instrument found"},
        ExitCase{"FlashFindsNone", {}, {"flash", "PACKAGE", "--virtual", "DIR"}, 4, "No instrument found"},
        ExitCase{"FlashFindsSeveralNoneChosen",
                 std::vector<std::string>{"--count", "2"},
                 {"flash", "PACKAGE", "--virtual", "DIR"},
                 4,
                 "  --serial SIM0002"},
        ExitCase{"FlashOfAnUnknownSerial",
                 kOneSim,
                 {"flash", "PACKAGE", "--virtual", "DIR", "--serial", "SIM0002"},
                 4,
                 "No instrument with serial number SIM0002 found"},
        ExitCase{"FlashFindsItBusy",
                 kOneSim,
                 {"flash", "PACKAGE", "--virtual", "DIR"},
                 4,
                 "in use by another program",
                 Beside::HoldInstrument},
        ExitCase{"FlashInterrupted",
                 std::vector<std::string>{"--erase-ms", "300"},
                 {"flash", "PACKAGE", "--virtual", "DIR"},
                 130,
                 "Update interrupted; run it again before using the instrument",
                 Beside::Interrupt}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavro::test
