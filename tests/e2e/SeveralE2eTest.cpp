// Updating several instruments of one tavro-sim process at once: each is
// written as if it were alone, a fault aimed at one fails that one only, and
// the closing table and the JSON events say which instrument did what.

#include "package/PackageWriter.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"
#include "support/SimProcess.h"
#include "usb/SocketBackend.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace tavro::test {
namespace {

namespace fs = std::filesystem;

// Whether `text` is one JSON value and nothing else; `type` gets the value of
// the object's "type" member when it is an object that has one.
class JsonLine {
public:
    // Runs the recursive-descent parser once over the text. Each method moves m_at past what it
    // accepted, and a false return ends the whole parse, so nothing ever backtracks.
    static bool IsObjectWithType(const std::string& text)
    {
        JsonLine parser(text);
        // The order matters: Object reads the outermost value, Blank skips what may trail it, and
        // only then can m_at tell whether text is left over. For {"type":"x"} { it stops at the
        // second brace, short of the end, and the line is refused.
        return parser.Object(true) && parser.Blank() && parser.m_at == text.size() && parser.m_hasType;
    }

private:
    explicit JsonLine(const std::string& text) : m_text(text) {}
    // True in every case, so that it can stand in a chain of && without deciding it.
    bool Blank()
    {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
        return true;
    }
    // Skips blanks first, so callers need not care about space between tokens. On a mismatch the
    // character stays unread, which lets a caller try another one: a comma, then the closing
    // bracket.
    bool Take(char c)
    {
        Blank();
        if (m_at >= m_text.size() || m_text[m_at] != c)
            return false;
        ++m_at;
        return true;
    }
    // Checks a string and, when `out` is given, collects its plain characters; escapes are checked
    // but not added. Only object keys are collected, to be compared with "type".
    bool String(std::string* out = nullptr)
    {
        if (!Take('"'))
            return false;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            const char c = m_text[m_at++];
            // JSON allows no raw control character in a string: the test case with a real tab
            // between a and b fails here, while the two characters \t would pass.
            if (static_cast<unsigned char>(c) < 0x20)
                return false;
            if (c == '\\') {
                if (m_at >= m_text.size() || std::string("\"\\/bfnrtu").find(m_text[m_at]) == std::string::npos)
                    return false;
                if (m_text[m_at++] == 'u')
                    for (int i = 0; i < 4; ++i)
                        if (m_at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[m_at++])))
                            return false;
            } else if (out) {
                out->push_back(c);
            }
        }
        // The loop ends at a quote or at the end of the text; in the latter case Take finds
        // nothing and the unterminated string is refused.
        return Take('"');
    }
    bool Number()
    {
        const size_t start = m_at;
        if (m_at < m_text.size() && m_text[m_at] == '-')
            ++m_at;
        while (m_at < m_text.size() && std::string("0123456789.eE+-").find(m_text[m_at]) != std::string::npos)
            ++m_at;
        // The first test makes sure that the character before m_at was read by this call. The last
        // one must be a digit, so -2.5e3 passes and a lone minus sign does not.
        return m_at > start && std::isdigit(static_cast<unsigned char>(m_text[m_at - 1]));
    }
    bool Word(const std::string& word)
    {
        if (m_text.compare(m_at, word.size(), word) != 0)
            return false;
        m_at += word.size();
        return true;
    }
    // Picks the rule by the first character that is not blank. A character that starts no other
    // kind of value goes to Number, which fails on it without reading it.
    bool Value()
    {
        Blank();
        if (m_at >= m_text.size())
            return false;
        switch (m_text[m_at]) {
        case '{': return Object(false);
        case '[':
            ++m_at;
            // The empty array is handled before the loop, because the loop asks for a value first
            // and after each comma; that also refuses [1,].
            if (Take(']'))
                return true;
            do {
                if (!Value())
                    return false;
            } while (Take(','));
            return Take(']');
        case '"': return String();
        case 't': return Word("true");
        case 'f': return Word("false");
        case 'n': return Word("null");
        default: return Number();
        }
    }
    // `top` is true for the outermost object only, so a "type" inside a nested object does not
    // count.
    bool Object(bool top)
    {
        if (!Take('{'))
            return false;
        if (Take('}'))
            return true;
        do {
            std::string key;
            if (!String(&key) || !Take(':'))
                return false;
            Blank();
            // Decided before Value moves m_at past the value, and after Blank has brought m_at to
            // its first character. In {"type":1} that character is 1, so the object is valid JSON
            // but counts as having no type.
            const bool typeString = top && key == "type" && m_at < m_text.size() && m_text[m_at] == '"';
            if (!Value())
                return false;
            m_hasType = m_hasType || typeString;
        } while (Take(','));
        return Take('}');
    }

    // A reference, not a copy: the parser lives only inside IsObjectWithType, whose argument
    // outlives it.
    const std::string& m_text;
    size_t m_at = 0;
    bool m_hasType = false;
};

TEST(JsonLine, TellsAnObjectWithTypeFromTheRest)
{
    // Besides the good line, these cover a missing type, a type that is no string, trailing text,
    // a trailing comma, a missing closing brace, a raw control character and plain text output.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"type":"part","serial":"SIM0001","part":1,"left":null,"a":[1,-2.5e3,true,{"b":"\u00e9"}]})", true},
        {R"({"serial":"SIM0001"})", false},
        {R"({"type":1})", false},
        {R"({"type":"x"} {)", false},
        {R"({"type":"x",})", false},
        {R"({"type":"x","seconds":60.000000)", false},
        {"{\"type\":\"a\tb\"}", false},
        {"SIM0001  part 1/1 A2", false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(JsonLine::IsObjectWithType(text), expected) << text;
}

class SeveralE2e : public ::testing::Test {
protected:
    // The members below are initialised before this body runs, so the paths and the data can be
    // used here. EXPECT is used because ASSERT returns from the function, which a constructor does
    // not allow.
    SeveralE2e()
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "", ""}, {}};
        contents.parts.push_back(
            {"A2", ReadFileBytes(fs::path(TAVRO_EXAMPLES_DIR) / "demo" / "A2.ini"), data, {}, {}});
        std::string error;
        EXPECT_TRUE(WritePackage(package, contents, &error)) << error;
        fs::create_directory(tmp);
    }

    // Starts one process that simulates `count` instruments, SIM0001 onwards. The serial number
    // handed to SimProcess is that of the last one, SIM0004 for a count of 4; the fixed zeros suit
    // counts up to 9.
    std::unique_ptr<SimProcess> StartSim(unsigned count, std::vector<std::string> extra = {},
                                         const std::string& eraseMs = "20")
    {
        std::vector<std::string> args = {"--dump-dir", dumps.string(), "--count", std::to_string(count), "--erase-ms",
                                         eraseMs};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<SimProcess>(sockets, args, "SIM000" + std::to_string(count));
        EXPECT_TRUE(sim->Ready()) << sim->Err();
        return sim;
    }
    // Tests call this before they look at dumps, statuses or request logs. A failed ASSERT leaves
    // only this function, not the test that called it.
    void Stop(SimProcess& sim) { ASSERT_TRUE(sim.Stop()); }
    // The command line with its temporary files in a directory of the test's.
    ProcessResult Cli(std::vector<std::string> args)
    {
        args.insert(args.end(), {"--virtual", sockets});
        // Set only for the length of this call, so the child inherits the directory and the test
        // process gets its own environment back.
        const ScopedEnvironment privateTmp(kTempVariable, tmp.string());
        return RunProcess(TAVRO_CLI_PATH, args, 120000);
    }
    bool Written(const std::string& serial) const
    {
        const auto flash = ReadFileBytes(dumps / serial / "A2.bin");
        // The size is compared first, so that std::equal cannot run past a short dump. Flash
        // beyond the data is not looked at.
        return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
    }
    // The tests expect 00 after a completed update and 01 after a failed or interrupted one, one
    // line for each status; an exact match thus also shows that only one was sent.
    std::string Statuses(const std::string& serial) const { return ReadText(dumps / serial / "statuses.txt"); }
    bool Untouched(const std::string& serial) const { return ReadText(dumps / serial / "requests.log").empty(); }
    bool TmpEmpty() const { return fs::is_empty(tmp); }

    // Declared first because the paths below are built from it, and members are initialised in the
    // order of their declaration.
    ScratchDir temp{"tavro-several"};
    std::string sockets = (temp.Path() / "devices").string();
    fs::path dumps = temp.Path() / "dumps";
    fs::path tmp = temp.Path() / "tmp";
    std::string package = (temp.Path() / "update.DAT").string();
    // Long enough to be sent in at least five packs, which the fault at a2.pack_data:5 relies on.
    std::vector<uint8_t> data = Pattern(150000, 5);
};

// The third instrument refuses its fifth pack of data, in the middle of the
// part; the other three do not notice.
const std::vector<std::string> kThirdFails = {"--fault-serial", "SIM0003", "--fault", "a2.pack_data:5:corrupt=0"};

TEST_F(SeveralE2e, AllUpdatesEveryInstrumentAndReportsTheOneThatFailed)
{
    auto sim = StartSim(4, kThirdFails);
    const ProcessResult run = Cli({"flash", package, "--all"});
    Stop(*sim);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    for (const char* serial : {"SIM0001", "SIM0002", "SIM0004"}) {
        SCOPED_TRACE(serial);
        EXPECT_TRUE(Written(serial));
        EXPECT_EQ(Statuses(serial), "00\n");
    }
    EXPECT_FALSE(Written("SIM0003"));
    EXPECT_EQ(Statuses("SIM0003"), "01\n");

    // Every message says whose it is, and the table closes the output.
    EXPECT_NE(run.out.find("SIM0003  Error: "), std::string::npos) << run.out;
    const size_t table = run.out.find("serial   outcome    time ");
    ASSERT_NE(table, std::string::npos) << run.out;
    const std::string rows = run.out.substr(table);
    // "failing part" and two spaces are 14 characters, so this is the offset at which "message"
    // starts. As `rows` begins with the header, the same offset finds the message in any row.
    const size_t messageColumn = rows.find("failing part  message\n") + 14;
    ASSERT_LT(messageColumn, rows.find('\n')) << rows;
    for (const char* serial : {"SIM0001", "SIM0002", "SIM0004"})
        EXPECT_NE(rows.find(std::string("\n") + serial + "  succeeded  "), std::string::npos) << rows;
    const size_t failed = rows.find("\nSIM0003  failed     ");
    ASSERT_NE(failed, std::string::npos) << rows;
    // The match begins with the line break before the row, hence the + 1; the row ends before its
    // own line break.
    const std::string row = rows.substr(failed + 1, rows.find('\n', failed + 1) - failed - 1);
    EXPECT_NE(row.find("  1/1 A2  "), std::string::npos) << row;
    // The last error message of the run, not its closing "The update failed.".
    ASSERT_GT(row.size(), messageColumn) << row;
    const std::string message = row.substr(messageColumn);
    EXPECT_EQ(message.find("The update failed."), std::string::npos) << row;
    EXPECT_NE(run.out.find("SIM0003  Error: " + message), std::string::npos) << "shown as it came: " << message;
    EXPECT_NE(run.err.find("Updated 3 of 4 instruments"), std::string::npos) << run.err;
    EXPECT_TRUE(TmpEmpty());
}

// One run fails after sending, and another instrument is held by someone
// else: the failure, which needs the user, decides the exit code.
TEST_F(SeveralE2e, AFailedRunOutweighsOneThatCouldNotBeOpened)
{
#ifdef _WIN32
    GTEST_SKIP() << "holding an instrument from the test uses the socket backend";
#else
    auto sim = StartSim(2, {"--fault-serial", "SIM0001", "--fault", "a2.pack_data:5:corrupt=0"});
    SocketBackend other(sockets);
    std::unique_ptr<HidDevice> held;
    for (const HidDeviceInfo& device : other.Enumerate(0x1209, 0x7A70))
        if (device.serialNumber == "SIM0002")
            held = other.Open(device, nullptr);
    // If nothing were held, flash could open SIM0002 and the test would no longer show what it is
    // for.
    ASSERT_TRUE(held);
    const ProcessResult run = Cli({"flash", package, "--all"});
    held.reset();
    Stop(*sim);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("\nSIM0001  failed "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\nSIM0002  not opened "), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("Updated 0 of 2 instruments; run flash again for the others."), std::string::npos)
        << run.err;
    EXPECT_EQ(Statuses("SIM0001"), "01\n");
    // The test itself only opens the device, so an empty log shows that flash sent nothing to it.
    EXPECT_TRUE(Untouched("SIM0002"));
    EXPECT_TRUE(TmpEmpty());
#endif
}

TEST_F(SeveralE2e, SerialGivenTwicePicksExactlyThoseTwo)
{
    auto sim = StartSim(4);
    const ProcessResult run = Cli({"flash", package, "--serial", "SIM0002", "--serial", "SIM0004", "-v"});
    Stop(*sim);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(Written("SIM0002"));
    EXPECT_TRUE(Written("SIM0004"));
    EXPECT_TRUE(Untouched("SIM0001"));
    EXPECT_TRUE(Untouched("SIM0003"));
    EXPECT_TRUE(TmpEmpty());
#ifdef _WIN32
    // Placed after the checks that hold on each platform, so that only the check of the trace is
    // left out on Windows.
    GTEST_SKIP() << "the -v lines of several runs are not headed by their serial numbers on Windows yet";
#endif
    // -v: every line of the two traces says whose it is.
    size_t lines = 0;
    std::istringstream err(run.err);
    for (std::string line; std::getline(err, line); ++lines)
        EXPECT_TRUE(line.rfind("SIM0002  ", 0) == 0 || line.rfind("SIM0004  ", 0) == 0) << line;
    // Keeps the loop above from passing on an empty or nearly empty trace.
    EXPECT_GT(lines, 20u);
}

TEST_F(SeveralE2e, EveryJsonLineIsAnObjectWithItsType)
{
    auto sim = StartSim(4, kThirdFails);
    const ProcessResult run = Cli({"flash", package, "--all", "--json"});
    Stop(*sim);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    size_t lines = 0;
    for (size_t start = 0; start < run.out.size(); ++lines) {
        const size_t end = run.out.find('\n', start);
        const std::string line = run.out.substr(start, end - start);
        EXPECT_TRUE(JsonLine::IsObjectWithType(line)) << line;
        // A last line without a line break is still checked: substr cuts the oversized length at
        // the end of the text, and this assignment then ends the loop.
        start = end == std::string::npos ? run.out.size() : end + 1;
    }
    EXPECT_GT(lines, 8u);
    for (const char* serial : {"SIM0001", "SIM0002", "SIM0004"})
        EXPECT_NE(run.out.find(std::string("{\"type\":\"outcome\",\"serial\":\"") + serial + "\",\"port\":\"sim-" +
                               serial[6] + "\",\"result\":\"succeeded\",\"ms\":"),
                  std::string::npos)
            << run.out;
    EXPECT_NE(run.out.find("{\"type\":\"outcome\",\"serial\":\"SIM0003\",\"port\":\"sim-3\",\"result\":\"failed\",\"ms\":"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(",\"part\":1,\"parts\":1,\"family\":\"A2\",\"message\":\""), std::string::npos) << run.out;
    EXPECT_TRUE(TmpEmpty());
}

// One signal stops every run, and each tells its instrument that it failed.
TEST_F(SeveralE2e, ASignalStopsEveryRun)
{
    // The erase time is 300 instead of the usual 20, so that both updates are still running when
    // the signal arrives.
    auto sim = StartSim(2, {}, "300");
    // Optional, so that the variable can be restored as soon as the child has started with it,
    // rather than at the end of the test.
    std::optional<ScopedEnvironment> privateTmp(std::in_place, kTempVariable, tmp.string());
    ChildProcess flash(TAVRO_CLI_PATH, {"flash", package, "--all", "--virtual", sockets});
    privateTmp.reset();
    // Both runs must have begun their part before the signal; otherwise an instrument might have
    // no failure to be told of.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = flash.Out();
            return out.find("SIM0001  part 1/") != std::string::npos && out.find("SIM0002  part 1/") != std::string::npos;
        },
        30000))
        << flash.Out();
    ASSERT_TRUE(flash.Interrupt());
    const auto exit = flash.Wait(60000);
    ASSERT_TRUE(exit.has_value()) << flash.Out();
    // 130 is the shell convention for a process ended by SIGINT: 128 plus signal number 2.
    EXPECT_EQ(*exit, 130) << flash.Out() << flash.Err();
    Stop(*sim);
    EXPECT_EQ(Statuses("SIM0001"), "01\n");
    EXPECT_EQ(Statuses("SIM0002"), "01\n");
    EXPECT_NE(flash.Out().find("\nSIM0001  interrupted"), std::string::npos) << flash.Out();
    EXPECT_NE(flash.Err().find("Update interrupted; run it again before using the instrument"), std::string::npos);
    EXPECT_TRUE(TmpEmpty());
}

// What is refused before anything is sent.
TEST_F(SeveralE2e, RefusalsSendNothing)
{
    auto sim = StartSim(2);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* error;
    };
    // The expected exit codes tell the two kinds of refusal apart: 4 when an instrument is not
    // found, 2 when the options contradict each other.
    const std::vector<Case> cases = {
        {"a serial number that is not attached", {"--serial", "SIM0001", "--serial", "SIM0007"}, 4,
         "No instrument with serial number SIM0007 found"},
        {"--all with --serial", {"--all", "--serial", "SIM0001"}, 2, "excludes"},
        {"several --serial with --path", {"--serial", "SIM0001", "--serial", "SIM0002", "--path", sockets + "/x"}, 2,
         "--path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"flash", package};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult run = Cli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
    Stop(*sim);
    // One look after all the cases is enough: a request from any of them would still be in the
    // log.
    EXPECT_TRUE(Untouched("SIM0001"));
    EXPECT_TRUE(Untouched("SIM0002"));

    // No instrument at all.
    fs::create_directories(sockets);
    // The simulator has stopped by now, and the directory exists but offers no instrument, so
    // --all has nothing to choose from.
    const ProcessResult none = Cli({"flash", package, "--all"});
    EXPECT_EQ(none.exitCode, 4) << none.out << none.err;
    EXPECT_NE(none.err.find("No instrument found"), std::string::npos) << none.err;
}

} // namespace
} // namespace tavro::test
