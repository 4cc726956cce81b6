// The command line, run in process: exit codes, the messages a failure prints,
// and pack/info/extract round trips.

#include "cli/CliResult.h"
#include "cli/Commands.h"
#include "../package/PackageTestSupport.h"
#include "support/JsonRuns.h"
#include "support/UsbIdsGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace tavro {
namespace {

using test::Bytes;
using test::ReadFileBytes;
using test::WriteFileBytes;

// A path as a JSON string holds it: Windows' separators are escaped.
std::string JsonEscapedPath(const std::string& path)
{
    // Only the backslash is escaped, so the result matches a JSON string only for paths without
    // quotes or control characters. "C:\t\x.DAT" becomes "C:\\t\\x.DAT"; a path with forward
    // slashes comes back unchanged.
    std::string escaped;
    for (const char c : path) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

using test::CliResult;

// Each test gets a scratch directory holding a small language file and two configuration and data
// pairs, a and b. Tests build command lines from Part() and PackTwoParts() and send them through
// Run(), which calls RunCli in this process and hands back the exit code and both streams.
class Cli : public test::ScratchDirectory {
protected:
    void SetUp() override
    {
        ScratchDirectory::SetUp();
        m_language = Path("Test.ini");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it. The doubled backslash puts a literal \n in the file, which the tests
        // expect to be printed as a line feed. Only these two keys get a text: other tests rely on
        // a key without one, such as IDS_ERR_DATA_HDR_CHECKSUM, being printed as it is.
        std::ofstream(m_language) << "[StringTable]\n"
                                     "IDS_ERR_OPEN_FILE_FAILED=Cannot open:\\n\n"
                                     "IDS_ERR_CNFG_FILE2_CHECKSUM=Configuration 2 is damaged.\n";
        // Configurations their programmers take (pack checks them), one with
        // line feeds and one with carriage returns and line feeds.
        m_a1Config = WithoutCarriageReturns(ReadFileBytes(std::filesystem::path(TAVRO_EXAMPLES_DIR) / "demo" / "A1.ini"));
        // Carriage returns are taken out before they are added, so the bytes are the same
        // whichever line ends the example file has on disk. Adding them directly to a file that
        // already has them would double them.
        m_c1Config = WithCarriageReturns(
            WithoutCarriageReturns(ReadFileBytes(std::filesystem::path(TAVRO_EXAMPLES_DIR) / "demo" / "C1.ini")));
        WriteFileBytes(Path("a.ini"), m_a1Config);
        // A line feed, a carriage return, a zero and 0xFF: bytes that a text conversion would
        // change or stop at. The extract test expects them back unaltered, and the region offsets
        // elsewhere count on there being exactly four.
        WriteFileBytes(Path("a.bin"), {0x0A, 0x0D, 0x00, 0xFF});
        WriteFileBytes(Path("b.ini"), m_c1Config);
        WriteFileBytes(Path("b.bin"), {1, 2, 3, 4, 5});
    }

    // The arguments are taken by value because --language is put in front of them. Pass false for
    // withLanguage when a case brings its own --language or must work without any.
    CliResult Run(std::vector<std::string> args, bool withLanguage = true)
    {
        if (withLanguage)
            args.insert(args.begin(), {"--language", m_language.string()});
        std::ostringstream out, err;
        const int code = RunCli(args, out, err);
        // The list recorded is the one RunCli received, with the inserted --language included.
        test::RecordJsonRun(args, code, out.str());
        return {code, out.str(), err.str()};
    }

    // Builds a TAG:CONFIG:DATA argument from two scratch files with the same stem: Part("A1", "a")
    // gives "A1:", the path of a.ini, ":" and the path of a.bin. SetUp creates only the stems a
    // and b.
    std::string Part(const std::string& tag, const std::string& name)
    {
        return tag + ":" + Path(name + ".ini").string() + ":" + Path(name + ".bin").string();
    }

    // Packs a under tag A1 and b under tag c1, with two key names, and returns the package's path.
    // Call it once per test: the path is fixed, and pack refuses an existing file without --force.
    std::string PackTwoParts()
    {
        const std::string package = Path("two.DAT").string();
        const CliResult result = Run({"pack", "-o", package, "--model", "TV-300", "--version", "2.07", "--key", "MENU",
                                      "--key", "EXIT", "--part", Part("A1", "a"), "--part", Part("c1", "b")});
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        // The path is returned even when packing failed, so the caller's own checks fail after
        // this one.
        EXPECT_EQ(result.code, kExitSuccess) << result.err;
        return package;
    }

    // Drops every carriage return, whether or not a line feed follows it.
    static std::vector<uint8_t> WithoutCarriageReturns(std::vector<uint8_t> bytes)
    {
        bytes.erase(std::remove(bytes.begin(), bytes.end(), uint8_t{'\r'}), bytes.end());
        return bytes;
    }
    // Every line feed after a carriage return, as extract writes a configuration.
    static std::vector<uint8_t> WithCarriageReturns(const std::vector<uint8_t>& bytes)
    {
        // The carriage return is added without looking at the byte before: "a\n" becomes "a\r\n",
        // but "a\r\n" becomes "a\r\r\n".
        std::vector<uint8_t> out;
        for (const uint8_t byte : bytes) {
            if (byte == '\n')
                out.push_back('\r');
            out.push_back(byte);
        }
        return out;
    }
    // Where the regions of PackTwoParts' package lie: its configurations follow the headers.
    std::string Region(size_t offset, size_t length) const
    {
        // The wording must match what info prints, since tests search for it as a substring.
        // Region(384, 100) gives "offset 384, length 100, checksum ok".
        return "offset " + std::to_string(offset) + ", length " + std::to_string(length) + ", checksum ok";
    }

    std::filesystem::path m_language;
    std::vector<uint8_t> m_a1Config, m_c1Config;
};

TEST_F(Cli, PackThenInfoShowsEveryField)
{
    const std::string package = PackTwoParts();
    const CliResult info = Run({"info", package});
    ASSERT_EQ(info.code, kExitSuccess) << info.err;
    const size_t a1 = m_a1Config.size(), c1 = m_c1Config.size();
    // The regions lie one after another from offset 384: configuration 1, its 4 data bytes, then
    // configuration 2. With a configuration 1 of 100 bytes, its data is at 484 and configuration 2
    // at 488, which is 388 + 100. The key names fill three slots, so the unused third shows as [].
    // The tag c1 keeps its lower case while its programmer is shown as C1.
    for (const std::string& expected :
         {std::string("Model:     TV-300"), std::string("Version:   2.07"), std::string("[MENU] [EXIT] []"),
          std::string("2 in use"), std::string("chip tag [A1], programmer A1 block writer\n"),
          std::string("chip tag [c1], programmer C1 serial flash\n"), Region(384, a1), Region(384 + a1, 4),
          Region(388 + a1, c1)}) {
        EXPECT_NE(info.out.find(expected), std::string::npos) << expected << "\n" << info.out;
    }
    const CliResult verify = Run({"verify", package});
    EXPECT_EQ(verify.code, kExitSuccess);
    // The label with its three spaces is 11 characters long, and a SHA-256 digest of 32 bytes
    // takes 64 hexadecimal digits. The next check makes sure that the piece cut out here is
    // nothing but digits.
    const std::string sha256 = info.out.substr(info.out.find("SHA-256:   ") + 11, 64);
    EXPECT_EQ(sha256.find_first_not_of("0123456789abcdef"), std::string::npos) << info.out;
    // The whole output is compared, so verify must print the same digest as info and nothing
    // besides these two lines.
    EXPECT_EQ(verify.out, "Valid: " + package + "\nSHA-256: " + sha256 + "\n");
}

TEST_F(Cli, InfoAsJson)
{
    const std::string package = PackTwoParts();
    const CliResult info = Run({"info", package, "--json"});
    ASSERT_EQ(info.code, kExitSuccess) << info.err;
    // A position of 0 means that the output starts with this text, so nothing may be printed
    // before the object.
    EXPECT_EQ(info.out.find("{\"type\":\"info\","), 0u) << info.out;
    EXPECT_EQ(std::count(info.out.begin(), info.out.end(), '\n'), 1) << info.out;  // one line
    const std::string config = "\"config\":{\"offset\":384,\"length\":" + std::to_string(m_a1Config.size()) + "}";
    for (const std::string& expected : {std::string("\"model\":\"TV-300\""),
                                        std::string("\"keyNames\":[\"MENU\",\"EXIT\",\"\"]"),
                                        std::string("\"chipTag\":\"c1\",\"programmer\":\"C1\""),
                                        std::string("\"programmerName\":\"C1 serial flash\""),
                                        std::string(",\"sha256\":\""), config}) {
        EXPECT_NE(info.out.find(expected), std::string::npos) << expected << "\n" << info.out;
    }

    std::vector<uint8_t> bytes = ReadFileBytes(package);
    // One flipped bit in the first byte is enough to break the file header's checksum; the length
    // stays the same.
    bytes[0] ^= 1;
    WriteFileBytes(package, bytes);
    const CliResult broken = Run({"info", package, "--json"});
    EXPECT_EQ(broken.code, kExitBadPackage);
    // The comparison stops at the message's name, so the wording of the message is left open. With
    // --json a failure goes to the output stream as an object, and the error stream stays empty.
    EXPECT_EQ(broken.out.find("{\"type\":\"error\",\"code\":3,\"key\":\"IDS_ERR_FILE_HDR_CHECKSUM\",\"message\":"), 0u)
        << broken.out;
    EXPECT_TRUE(broken.err.empty()) << broken.err;
}

TEST_F(Cli, PackageFailuresPrintTheDisplayTextOrTheKey)
{
    const std::string package = PackTwoParts();
    std::vector<uint8_t> bytes = ReadFileBytes(package);
    // This is the third byte of configuration 2: past the headers (384), configuration 1 and its 4
    // data bytes, then 2 further. With a configuration 1 of 100 bytes that is byte 490, where
    // configuration 2 starts at 488.
    bytes[384 + m_a1Config.size() + 4 + 2] ^= 1;  // inside configuration 2, which follows part 1's regions
    WriteFileBytes(Path("damaged.DAT"), bytes);
    // The intact package is read again so that header.DAT carries only the damage to its data
    // header, not the flipped bit from above as well.
    bytes = ReadFileBytes(package);
    bytes[200] ^= 1;  // data header 1
    WriteFileBytes(Path("header.DAT"), bytes);
    const std::string missing = Path("missing.DAT").string();

    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The two damaged configurations and the missing files have a text in the language file, so
    // that text is printed; the header checksum has none, so its key is. For a file that cannot be
    // opened the path follows the text. Each of these exits as a bad package, the missing file
    // included.
    const std::vector<Case> cases = {
        {{"verify", Path("damaged.DAT").string()}, "Configuration 2 is damaged.\n"},
        {{"info", Path("damaged.DAT").string()}, "Configuration 2 is damaged.\n"},
        {{"verify", Path("header.DAT").string()}, "IDS_ERR_DATA_HDR_CHECKSUM\n"},
        {{"verify", missing}, "Cannot open:\n" + missing + "\n"},
        {{"extract", missing, "--part", "1", "--out", Path("out").string()}, "Cannot open:\n" + missing + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const CliResult result = Run(c.args);
        EXPECT_EQ(result.code, kExitBadPackage);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(Cli, ExtractWritesThePartAsTheProgrammerReadsIt)
{
    const std::string package = PackTwoParts();
    // Neither directory exists yet, so extract has to create both levels.
    const std::filesystem::path out = Path("out/nested");
    const CliResult result = Run({"extract", package, "--part", "2", "--out", out.string()});
    ASSERT_EQ(result.code, kExitSuccess) << result.err;
    // m_c1Config already has a carriage return before each line feed, so the file expected here
    // has two: extract adds one at every line feed whatever comes before it. The data file has to
    // come out byte for byte.
    EXPECT_EQ(ReadFileBytes(out / "TEMP.INI"), WithCarriageReturns(m_c1Config));
    EXPECT_EQ(ReadFileBytes(out / "TEMP.BIN"), (std::vector<uint8_t>{1, 2, 3, 4, 5}));

    // Part 1 goes to the same directory and replaces part 2's files without any option. Its data
    // is 4 bytes against 5, so a leftover byte from the earlier file would show.
    ASSERT_EQ(Run({"extract", package, "--part", "1", "--out", out.string()}).code, kExitSuccess);
    EXPECT_EQ(ReadFileBytes(out / "TEMP.INI"), WithCarriageReturns(m_a1Config));
    EXPECT_EQ(ReadFileBytes(out / "TEMP.BIN"), (std::vector<uint8_t>{0x0A, 0x0D, 0x00, 0xFF}));
}

// pack checks a package as flash does before sending anything: what no
// programmer could write is refused, naming the part, and nothing is left.
TEST_F(Cli, PackRefusesWhatNoProgrammerCanWrite)
{
    const std::filesystem::path demo = std::filesystem::path(TAVRO_EXAMPLES_DIR) / "demo";
    const std::string a2Config = (demo / "A2.ini").string();
    // 256 KiB is 262144 bytes, so 300000 does not fit and the refusal is about size alone; the
    // configuration is the proper one for A2.
    WriteFileBytes(Path("big.bin"), std::vector<uint8_t>(300000, 0x5A));  // the demo A2 chip holds 256 KiB
    const std::string out = Path("refused.DAT").string();
    struct Case {
        const char* name;
        std::string part;
        const char* mentions;
    };
    // The text in brackets shows which programmer the tag selected. ZZ belongs to no family and
    // falls to the A2 programmer, so an A1 configuration is refused there, while the same tag with
    // an A2 configuration is packed further down.
    const std::vector<Case> cases = {
        {"configuration and data swapped", "A1:" + Path("a.bin").string() + ":" + Path("a.ini").string(),
         "(part 1/1, A1 block writer)"},
        {"an A2 configuration under the A1 tag", "A1:" + a2Config + ":" + Path("a.bin").string(),
         "(part 1/1, A1 block writer)"},
        {"data larger than the chip", "A2:" + a2Config + ":" + Path("big.bin").string(),
         "(part 1/1, A2 parallel flash): not enough sector size"},
        {"a tag of no family with an A1 configuration", Part("ZZ", "a"), "(part 1/1, A2 parallel flash)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult result = Run({"pack", "-o", out, "--model", "M", "--version", "V", "--part", c.part});
        EXPECT_EQ(result.code, kExitBadPackage) << result.out << result.err;
        EXPECT_NE(result.err.find("nothing written: The update package cannot be written "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
        // All cases share this path, and the check stands inside the loop so that a file left
        // behind is blamed on the case that wrote it. The later pack without --force also needs
        // the path to be free.
        EXPECT_FALSE(std::filesystem::exists(out));
    }

    // A tag of no family is packed with a note of who writes it.
    const CliResult noted =
        Run({"pack", "-o", out, "--model", "M", "--version", "V", "--part", "ZZ:" + a2Config + ":" + Path("b.bin").string()});
    // The choice of programmer for an unknown tag is only a note on the error stream; the exit
    // code still reports success.
    EXPECT_EQ(noted.code, kExitSuccess) << noted.err;
    EXPECT_EQ(noted.err, "Note: part 1's chip tag \"ZZ\" selects the A2 programmer.\n");

    // An existing file stays unless --force.
    const std::vector<uint8_t> before = ReadFileBytes(out);
    // The refused.DAT written just above is now in the way. The refusal counts as a usage error,
    // and the bytes are compared to show that the old package was not touched; with --force the
    // contents must differ afterwards.
    const CliResult kept = Run({"pack", "-o", out, "--model", "M", "--version", "V", "--part", Part("A1", "a")});
    EXPECT_EQ(kept.code, kExitUsage);
    EXPECT_NE(kept.err.find("exists; --force replaces it"), std::string::npos) << kept.err;
    EXPECT_EQ(ReadFileBytes(out), before);
    EXPECT_EQ(Run({"pack", "-o", out, "--model", "M", "--version", "V", "--part", Part("A1", "a"), "--force"}).code,
              kExitSuccess);
    EXPECT_NE(ReadFileBytes(out), before);
}

// help and version as commands, the nearest name for a mistyped one, and the
// seconds of --wait given as the next word.
TEST_F(Cli, HelpVersionSuggestionsAndWaitSeconds)
{
    // The command form and the option form have to print the same text, so help must be worded in
    // one way for both.
    EXPECT_EQ(Run({"help"}, false).out, Run({"--help"}, false).out);
    EXPECT_EQ(Run({"help", "pack"}, false).out, Run({"pack", "--help"}, false).out);
    const CliResult version = Run({"version"}, false);
    EXPECT_EQ(version.code, kExitSuccess);
    EXPECT_EQ(version.out, std::string("tavro-update-cli ") + TAVRO_VERSION + "\n");

    struct Case {
        std::vector<std::string> args;
        const char* says;  // on the error stream; empty: no suggestion at all
    };
    const std::vector<Case> cases = {
        {{"flashy"}, "did you mean \"flash\"?"},
        {{"help", "statoin"}, "did you mean \"station\"?"},
        {{"flash", "x.DAT", "--seral", "S"}, "Did you mean --serial?"},
        {{"verify", "x.DAT", "--jsn"}, "Did you mean --json?"},
        {{"verify", "x.DAT", "--fast"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliResult result = Run(c.args, false);
        EXPECT_EQ(result.code, kExitUsage);
        // An empty text stands for no suggestion. The search then leaves out the first letter,
        // because "id you mean" is found in both "did you mean", used for commands, and "Did you
        // mean", used for options.
        if (*c.says)
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        else
            EXPECT_EQ(result.err.find("id you mean"), std::string::npos) << result.err;
    }

    // "--wait 0.2" waits, then finds nothing: not a usage error.
    std::filesystem::create_directories(Path("none"));
    const std::string package = PackTwoParts();
    for (const char* wait : {"--wait", "-w"}) {
        // The directory "none" exists but holds no instrument; a directory that does not exist
        // would be a usage error instead. The exit code also shows that 0.2 was taken as the
        // seconds and not as a second package.
        const CliResult waited = Run({"--virtual", Path("none").string(), "flash", package, wait, "0.2"});
        EXPECT_EQ(waited.code, kExitNoInstrument) << waited.err;
    }
}

TEST_F(Cli, UsageErrorsExitWithTwoAndWriteNothing)
{
    const std::string out = Path("out.DAT").string();
    const std::vector<std::string> base = {"pack", "-o", out, "--model", "M", "--version", "V"};
    // Copies the valid beginning of a pack command and appends what the case adds, so that the
    // extra arguments are what makes it fail.
    auto pack = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::string part = Part("A1", "a");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* mentions;
    };
    // An empty "mentions" is found in any text, so such a case checks only the exit code and that
    // no package was written. Parts and key names are counted from 1 in the messages. No test file
    // x.DAT is created: exit code 2 instead of 3 shows that the arguments and the language file
    // are judged before the package is opened.
    const std::vector<Case> cases = {
        {"no command", {}, ""},
        {"unknown command", {"flashy"}, ""},
        {"unknown option", {"verify", "x.DAT", "--fast"}, ""},
        {"model of 17 bytes",
         {"pack", "-o", out, "--model", std::string(17, 'M'), "--version", "V", "--part", part},
         "product model"},
        {"version of 17 bytes",
         {"pack", "-o", out, "--model", "M", "--version", std::string(17, 'V'), "--part", part},
         "software version"},
        {"key of 9 bytes", pack({"--key", "ABCDEFGHI", "--part", part}), "key name 1"},
        {"four keys", pack({"--key", "A", "B", "C", "D", "--part", part}), ""},
        {"tag of 5 bytes", pack({"--part", Part("A1XYZ", "a")}), "chip tag of part 1"},
        {"four parts", pack({"--part", part, part, part, part}), "one to three parts"},
        {"no part", pack({}), "--part"},
        {"part without data", pack({"--part", "A1:" + Path("a.ini").string()}), "TAG:CONFIG:DATA"},
        {"missing data file", pack({"--part", "A1:" + Path("a.ini").string() + ":" + Path("nope.bin").string()}),
         "nope.bin"},
        {"part 0", {"extract", "x.DAT", "--part", "0", "--out", "d"}, ""},
        {"part 4", {"extract", "x.DAT", "--part", "4", "--out", "d"}, ""},
        {"missing language file", {"--language", Path("none.ini").string(), "verify", "x.DAT"}, "none.ini"},
        {"language file that is a device", {"--language", test::kDevicePath, "verify", "x.DAT"}, "not a regular file"},
        {"language file that is a directory", {"--language", Path("").string(), "verify", "x.DAT"},
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No language file is added here, because several cases name one of their own and that one
        // must be the one judged.
        const CliResult result = Run(c.args, false);
        EXPECT_EQ(result.code, kExitUsage) << result.err;
        EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// The tag ends at the first colon, and the data starts after the last one. With drive letters on,
// a last colon that follows a single letter and precedes a slash or backslash belongs to the data
// path, so the colon before it separates. No field may be empty.
TEST(PartSpec, SplitsAtTheTagAndTheDataColonAndKeepsDriveLetters)
{
    struct Case {
        const char* spec;
        // The rule is a parameter rather than the platform's own, so both behaviours are tested on
        // every platform.
        bool driveLetters;
        std::optional<PartSpecFields> fields;
    };
    // With drive letters, "A1:C:\data.bin" fails because its second colon belongs to the drive,
    // which leaves none to part configuration from data. In "A1:cfg.ini:C:data.bin" no slash
    // follows the last colon, so it does separate, and the C stays with the configuration.
    const std::vector<Case> cases = {
        {"A1:cfg.ini:data.bin", false, PartSpecFields{"A1", "cfg.ini", "data.bin"}},
        {"A1:dir:x/cfg.ini:data.bin", false, PartSpecFields{"A1", "dir:x/cfg.ini", "data.bin"}},
        {"A1:/c/cfg.ini:/d/data.bin", false, PartSpecFields{"A1", "/c/cfg.ini", "/d/data.bin"}},
        // A drive letter is only one on Windows: elsewhere "C" is a file name.
        {"A1:C:\\cfg.ini:C:\\data.bin", false, PartSpecFields{"A1", "C:\\cfg.ini:C", "\\data.bin"}},
        {"A1:C:\\cfg.ini:C:\\data.bin", true, PartSpecFields{"A1", "C:\\cfg.ini", "C:\\data.bin"}},
        {"A1:c:/cfg.ini:D:/data.bin", true, PartSpecFields{"A1", "c:/cfg.ini", "D:/data.bin"}},
        {"A1:cfg.ini:D:\\data.bin", true, PartSpecFields{"A1", "cfg.ini", "D:\\data.bin"}},
        {"A1:C:\\cfg.ini:data.bin", true, PartSpecFields{"A1", "C:\\cfg.ini", "data.bin"}},
        {"A1:cfg.ini:data.bin", true, PartSpecFields{"A1", "cfg.ini", "data.bin"}},
        // "C:data" is relative to a drive's current directory: not taken apart.
        {"A1:cfg.ini:C:data.bin", true, PartSpecFields{"A1", "cfg.ini:C", "data.bin"}},
        {"A1:C:\\data.bin", true, std::nullopt},
        {"A1:cfg.ini", false, std::nullopt},
        {"A1::data.bin", false, std::nullopt},
        {"A1:cfg.ini:", false, std::nullopt},
        {":cfg.ini:data.bin", false, std::nullopt},
        {"A1", true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spec) + (c.driveLetters ? " with drive letters" : ""));
        const auto fields = SplitPartSpec(c.spec, c.driveLetters);
        // This must be an ASSERT: past it, a result with fields means that the case has fields
        // too, which the dereferences below depend on.
        ASSERT_EQ(fields.has_value(), c.fields.has_value());
        if (fields) {
            EXPECT_EQ(fields->tag, c.fields->tag);
            EXPECT_EQ(fields->config, c.fields->config);
            EXPECT_EQ(fields->data, c.fields->data);
        }
    }
}

// The habits of command-line tools: --version, short options that combine, a
// bare --wait that never takes the package, and an unknown command named.
TEST_F(Cli, Conventions)
{
    const std::string missing = Path("missing.DAT").string();
    const std::string cannotOpen = "Cannot open:\n" + missing + "\n";
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;  // each empty, or what the stream holds in full
    };
    const std::vector<Case> cases = {
        {{"--version"}, kExitSuccess, std::string("tavro-update-cli ") + TAVRO_VERSION + "\n", ""},
        {{"flashy", missing},
         kExitUsage,
         "",
         "Unknown command \"flashy\"; did you mean \"flash\"? The commands are info, verify, extract, pack, devices, "
         "flash, station, help and version.\n"
         "Run with --help for more information.\n"},
        {{"flash", "--wait", missing}, kExitBadPackage, "", cannotOpen},
        {{"flash", "-w", missing, "--dry-run"}, kExitBadPackage, "", cannotOpen},
        {{"flash", "--wait=5", missing}, kExitBadPackage, "", cannotOpen},
        // -j: the failure is an error object on the output.
        {{"flash", "-yjq", missing},
         kExitBadPackage,
         "{\"type\":\"error\",\"code\":3,\"key\":\"IDS_ERR_OPEN_FILE_FAILED\",\"message\":\"Cannot open:\\u000A" +
             JsonEscapedPath(missing) + "\"}\n",
         ""},
        {{"flash", "-qv", missing}, kExitUsage, "", ""},
        {{"flash", "--wait=soon", missing}, kExitUsage, "",
         "--wait: SECONDS must be a number from 0 to 86400, not soon\nRun with --help for more information.\n"},
        {{"info", "-j", missing}, kExitBadPackage, "", ""},
    };
    for (const Case& c : cases) {
        std::string name;
        for (const std::string& arg : c.args)
            name += arg + " ";
        SCOPED_TRACE(name);
        const CliResult result = Run(c.args);
        EXPECT_EQ(result.code, c.code) << result.err;
        // An empty expectation leaves its stream unchecked. The info -j and -qv cases therefore
        // fix only the exit code.
        if (!c.out.empty()) {
            EXPECT_EQ(result.out, c.out);
        }
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        }
    }
}

TEST_F(Cli, ExtractOfAPartNotInUseIsAUsageError)
{
    const std::string package = PackTwoParts();
    // Part 3 is a number that extract accepts in general, but this package uses only two. The
    // package has to be read to find that out, yet the failure counts as a usage error, not as a
    // bad package.
    const CliResult result = Run({"extract", package, "--part", "3", "--out", Path("out").string()});
    EXPECT_EQ(result.code, kExitUsage);
    EXPECT_NE(result.err.find("has 2 part"), std::string::npos) << result.err;
}

// The table stands once, in the program's help; each command's help points to it.
TEST_F(Cli, HelpListsTheExitCodes)
{
    const CliResult result = Run({"--help"}, false);
    EXPECT_EQ(result.code, kExitSuccess);
    // The texts contain the column spacing, so a change to the table's layout fails here as well
    // as a change of its words.
    for (const char* code : {"0    success", "1    the update failed after something was sent", "2    usage error",
                             "3    the package is missing", "4    no instrument", "130  interrupted"}) {
        EXPECT_NE(result.out.find(code), std::string::npos) << code << "\n" << result.out;
    }
    for (const char* command : {"info", "verify", "extract", "pack", "devices", "flash"}) {
        const CliResult help = Run({command, "--help"}, false);
        EXPECT_EQ(help.code, kExitSuccess) << command;
        EXPECT_NE(help.out.find("\nExit codes: see tavro-update-cli --help.\n"), std::string::npos) << help.out;
        // 130 stands for the exit code table, which must not be repeated here. The search is for
        // the bare digits, so a command's help cannot use that number for anything else either.
        EXPECT_EQ(help.out.find("130"), std::string::npos) << help.out;
    }
}

// The USB ids serve only to find an instrument: a language file whose IDC_VID
// is no USB id stops the commands that look for one (exit 2, the key named),
// and the package commands, which never do, go on.
TEST_F(Cli, ABadUsbIdStopsOnlyTheCommandsThatLookForAnInstrument)
{
    test::UsbIdsGuard ids;
    const std::string package = PackTwoParts();
    // Opened for appending, so that the [StringTable] section from SetUp stays in front of the new
    // one.
    std::ofstream(m_language, std::ios::app) << "[Config]\nIDC_VID=xyz\n";
    const std::string refused = "IDC_VID=xyz in " + m_language.string() + " is not a 16-bit hexadecimal USB id\n";
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const std::vector<Case> cases = {
        {{"info", package}, kExitSuccess},
        {{"verify", package}, kExitSuccess},
        {{"extract", package, "--part", "1", "--out", Path("out").string()}, kExitSuccess},
        {{"pack", "-o", Path("new.DAT").string(), "--model", "M", "--version", "V", "--part", Part("A1", "a")},
         kExitSuccess},
        {{"devices"}, kExitUsage},
        {{"flash", package}, kExitUsage},
        {{"flash", package, "--dry-run"}, kExitUsage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const CliResult result = Run(c.args);
        EXPECT_EQ(result.code, c.code) << result.err;
        // The package commands must not even warn about the id. For the others the complete
        // message is compared, with the key, its value and the file.
        EXPECT_EQ(result.err, c.code == kExitUsage ? refused : "");
    }
}

TEST_F(Cli, PackageTextsNeverReachTheTerminalRaw)
{
    PackageContents contents = test::SampleContents(1);
    contents.model = "TV\x1b[2J\xff";
    const std::string package = MakePackage(contents);
    const CliResult text = Run({"info", package});
    ASSERT_EQ(text.code, kExitSuccess);
    EXPECT_NE(text.out.find("TV\\x1B[2J\\xFF"), std::string::npos) << text.out;
    const CliResult json = Run({"info", package, "--json"});
    EXPECT_NE(json.out.find("\"model\":\"TV\\u001B[2J\\u00FF\""), std::string::npos) << json.out;
}

} // namespace
} // namespace tavro
