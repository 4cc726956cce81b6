// The real command line flashes packages into a real tavro-sim process: the
// flash dumps, the 09 status and the request log tell what reached the
// instrument.

#include "e2e/Process.h"
#include "package/PackageWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace tavro::test {
namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::filesystem::path& path)
{
    const auto bytes = ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

std::vector<uint8_t> Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 131 + (i >> 7) + seed) ^ 0xA5);
    return bytes;
}

bool Prefix(const std::vector<uint8_t>& flash, const std::vector<uint8_t>& data)
{
    return flash.size() >= data.size() && std::equal(data.begin(), data.end(), flash.begin());
}

class FlashE2e : public ::testing::Test {
protected:
    std::string Package(const std::vector<std::pair<std::string, std::string>>& tagsAndConfigs)
    {
        PackageContents contents{"TAVRO-9", "2.1.0", {"PATTERN", "KIT", "TEMPO"}, {}};
        for (const auto& [tag, config] : tagsAndConfigs) {
            const auto& data = tag == "A1" ? a1 : tag == "A2" ? a2 : c1;
            contents.parts.push_back(
                {tag, ReadFile(std::filesystem::path(TAVRO_EXAMPLES_DIR) / "demo" / config), data, {}, {}});
        }
        const auto path = temp.Path() / "update.DAT";
        std::string error;
        EXPECT_TRUE(WritePackage(path, contents, &error)) << error;
        return path.string();
    }

    // Starts tavro-sim with fast erases and the given extra arguments.
    std::unique_ptr<ChildProcess> StartSim(std::vector<std::string> extra = {}, const std::string& eraseMs = "20")
    {
        std::vector<std::string> args = {"--dir", Sockets(), "--dump-dir", Dumps().string(), "--erase-ms", eraseMs};
        args.insert(args.end(), extra.begin(), extra.end());
        auto sim = std::make_unique<ChildProcess>(TAVRO_SIM_PATH, args);
        EXPECT_TRUE(WaitUntil([&] { return sim->Out().find("serving") != std::string::npos; })) << sim->Err();
        return sim;
    }
    // Stops tavro-sim cleanly, so it writes its dumps.
    void StopSim(ChildProcess& sim)
    {
        ASSERT_TRUE(sim.Signal(SIGTERM));
        ASSERT_TRUE(sim.Wait(10000));
    }
    ProcessResult Flash(const std::string& package)
    {
        return RunProcess(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets()}, 60000);
    }

    std::string Sockets() const { return (temp.Path() / "sockets").string(); }
    std::filesystem::path Dumps() const { return temp.Path() / "dumps"; }
    std::string Requests() const { return ReadText(Dumps() / "requests.log"); }

    TempDir temp;
    const std::vector<uint8_t> a1 = Pattern(10000, 1);
    const std::vector<uint8_t> a2 = Pattern(150000, 2);
    const std::vector<uint8_t> c1 = Pattern(70000, 3);
};

TEST_F(FlashE2e, ThreePartsReachTheInstrument)
{
    const std::string package = Package({{"A1", "A1.ini"}, {"A2", "A2.ini"}, {"C1", "C1.ini"}});
    auto sim = StartSim();
    const ProcessResult run = Flash(package);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Update succeeded."), std::string::npos) << run.out;
    StopSim(*sim);

    EXPECT_TRUE(Prefix(ReadFile(Dumps() / "A1.bin"), a1));
    EXPECT_TRUE(Prefix(ReadFile(Dumps() / "A2.bin"), a2));
    EXPECT_TRUE(Prefix(ReadFile(Dumps() / "C1.bin"), c1));
    EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "00\n");
}

TEST_F(FlashE2e, AFailedSecondPartLeavesTheThirdUntouched)
{
    const std::string package = Package({{"A1", "A1.ini"}, {"A2", "A2.ini"}, {"C1", "C1.ini"}});
    auto sim = StartSim({"--fault", "handshake:2+:refuse"});
    const ProcessResult run = Flash(package);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Error: The update failed."), std::string::npos) << run.out;
    StopSim(*sim);

    EXPECT_TRUE(Prefix(ReadFile(Dumps() / "A1.bin"), a1));
    EXPECT_EQ(Requests().find(" c1."), std::string::npos);
    EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "01\n");
}

TEST_F(FlashE2e, AC1FailureEndsWithoutStatus)
{
    const std::string package = Package({{"C1", "C1.ini"}});
    auto sim = StartSim({"--fault", "c1.setup:*:refuse"});
    const ProcessResult run = Flash(package);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("Error: Update failed."), std::string::npos) << run.out;
    StopSim(*sim);
    EXPECT_EQ(ReadText(Dumps() / "statuses.txt"), "");
}

TEST_F(FlashE2e, KillingTheInstrumentMidRunEndsTheCommand)
{
    const std::string package = Package({{"A2", "A2.ini"}});
    auto sim = StartSim({}, "300");
    ChildProcess flash(TAVRO_CLI_PATH, {"flash", package, "--virtual", Sockets()});
    ASSERT_TRUE(WaitUntil([&] { return flash.Out().find("progress") != std::string::npos; }, 30000)) << flash.Out();
    ASSERT_TRUE(sim->Signal(SIGKILL));
    const auto exit = flash.Wait(60000);
    ASSERT_TRUE(exit.has_value()) << "flash hung after the instrument vanished";
    EXPECT_EQ(*exit, 1) << flash.Out() << flash.Err();
}

} // namespace
} // namespace tavro::test
