// C1 updates against the in-process virtual instrument, in virtual time: where
// the data lands, the retry budgets and their waits, the progress positions,
// and that every failure ends in the exception and never in a success.

#include "common/Clock.h"
#include "common/Wire.h"
#include "programmers/C1UpdateSys.h"
#include "sim/C1Firmware.h"
#include "sim/InProcessBackend.h"
#include "protocol/BootFirmware.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>

#include <unistd.h>

namespace tavro {
namespace {

namespace fs = std::filesystem;

enum class Outcome { Succeeded, Failed };

std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed = 7)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

uint16_t Sum(const uint8_t* data, size_t length)
{
    return static_cast<uint16_t>(std::accumulate(data, data + length, 0u));
}

std::string C1Text(const std::vector<uint32_t>& reserved, uint32_t sectorSize, const std::string& more = "")
{
    std::ostringstream text;
    text << "[reserved sector]\n";
    for (uint32_t address : reserved)
        text << "0x" << std::hex << address << "\n";
    text << "[sector size]\nsize = " << std::dec << sectorSize << "\n" << more;
    return text.str();
}

// One programmer and one virtual instrument with the C1 family.
struct Rig {
    explicit Rig(const sim::C1FirmwareOptions& options = {})
        : firmware(instrument.AddFirmware(sim::MakeC1Firmware(options), {boot::kC1ChipType}))
    {
        programmer.SetNotifyWnd(&ui);
    }

    Outcome Update(const std::string& dataPath)
    {
        try {
            EXPECT_TRUE(programmer.Update(dataPath));
            return Outcome::Succeeded;
        } catch (int failure) {
            EXPECT_EQ(failure, kC1UpdateFailed);
            return Outcome::Failed;
        }
    }

    std::vector<sim::LoggedRequest> Requests(const std::string& kind) const { return instrument.LogOf(kind); }
    // The 32-bit address after the request code of every request of a kind.
    std::vector<uint32_t> Addresses(const std::string& kind) const
    {
        std::vector<uint32_t> out;
        for (const auto& r : instrument.LogOf(kind))
            out.push_back(wire::GetU32(&r.bytes[1]));
        return out;
    }
    std::vector<uint64_t> Gaps(const std::string& kind) const
    {
        std::vector<uint64_t> out;
        const auto requests = instrument.LogOf(kind);
        for (size_t i = 1; i < requests.size(); ++i)
            out.push_back(requests[i].timeMs - requests[i - 1].timeMs);
        return out;
    }
    std::vector<uint8_t> FlashAt(uint32_t address, size_t length) const
    {
        const auto& bytes = firmware.Flash().Bytes();
        return {bytes.begin() + address, bytes.begin() + address + static_cast<std::ptrdiff_t>(length)};
    }
    void Fault(sim::Fault fault) { instrument.Faults().faults.push_back(std::move(fault)); }

    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    sim::Instrument& instrument{
        backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0})};
    sim::Firmware& firmware;
    test::RecordingUi ui{&clock};
    C1UpdateSys programmer{backend, clock};
};

sim::Fault Refuse(const std::string& kind, uint32_t first, uint32_t count, size_t byteIndex = 0)
{
    sim::Fault fault;
    fault.kind = kind;
    fault.first = first;
    fault.count = count;
    fault.action = sim::FaultAction::CorruptByte;
    fault.byteIndex = byteIndex;
    return fault;
}

sim::Fault Silence(const std::string& kind, uint32_t first, uint32_t count)
{
    sim::Fault fault;
    fault.kind = kind;
    fault.first = first;
    fault.count = count;
    fault.action = sim::FaultAction::DropReply;
    return fault;
}

class C1UpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                ("tavro-c1update-" + std::string(info->name()) + "-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const fs::path path = m_dir / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string WriteConfig(const std::string& text) { return WriteFile("TEMP.INI", {text.begin(), text.end()}); }
    // Configures the rig and runs it over `data`.
    Outcome Run(Rig& rig, const std::string& config, const std::vector<uint8_t>& data)
    {
        rig.programmer.SetConfigPath(WriteConfig(config));
        return rig.Update(WriteFile("TEMP.BIN", data));
    }

    fs::path m_dir;
};

struct LayoutCase {
    const char* name;
    std::vector<uint32_t> reserved;
    uint32_t sectorSize;
    uint32_t dataLength;
    std::vector<uint32_t> destinations;  // flash address of each data sector
    uint32_t span;                       // the capacity the data needs
};

TEST_F(C1UpdateTest, DataSectorsLandInTheNonReservedSectorsWhenTheyFit)
{
    const std::vector<LayoutCase> cases = {
        {"reserved sector 0, one byte past a sector", {0}, 0x10000, 65537, {0x10000, 0x20000}, 0x30000},
        {"reserved sector in the middle", {0x10000}, 0x10000, 0x30000 - 5, {0, 0x20000, 0x30000}, 0x40000},
        {"entries that are no sector start reserve nothing", {0x8000, 0xFFFFFFFF}, 0x10000, 0x20000, {0, 0x10000},
         0x20000},
        {"duplicate entries", {0x10000, 0, 0x10000}, 0x10000, 0x10001, {0x20000, 0x30000}, 0x40000},
        {"sector size no power of two", {10000}, 10000, 25000, {0, 20000, 30000}, 40000},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> data = RandomBytes(c.dataLength);
        sim::C1FirmwareOptions options;
        options.sectorSize = c.sectorSize;
        {
            SCOPED_TRACE("capacity one byte short");
            options.capacity = c.span - 1;
            Rig rig(options);
            EXPECT_EQ(Run(rig, C1Text(c.reserved, c.sectorSize), data), Outcome::Failed);
            EXPECT_TRUE(rig.Requests("c1.setup").size() == 1);
            EXPECT_TRUE(rig.Requests("c1.erase").empty());
        }
        options.capacity = c.span;
        Rig rig(options);
        ASSERT_EQ(Run(rig, C1Text(c.reserved, c.sectorSize), data), Outcome::Succeeded);
        EXPECT_EQ(rig.Addresses("c1.erase"), c.destinations);
        EXPECT_EQ(rig.Addresses("c1.checksum"), c.destinations);
        std::vector<uint8_t> expected(c.span, 0xFF);
        for (size_t k = 0; k < c.destinations.size(); ++k) {
            const size_t offset = k * c.sectorSize;
            const size_t length = std::min<size_t>(c.sectorSize, data.size() - offset);
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), length,
                        expected.begin() + c.destinations[k]);
            EXPECT_EQ(wire::GetU32(&rig.Requests("c1.checksum")[k].bytes[5]), length);
        }
        EXPECT_TRUE(rig.firmware.Flash().Bytes() == expected) << "flash content differs";
        EXPECT_FALSE(rig.programmer.IsOpen());
    }
}

TEST_F(C1UpdateTest, LastChunkOfTheLastSectorCarriesTheRest)
{
    Rig rig;
    ASSERT_EQ(Run(rig, C1Text({0}, 0x10000), RandomBytes(65537)), Outcome::Succeeded);
    const auto headers = rig.Requests("c1.chunk_header");
    ASSERT_EQ(headers.size(), 9u);  // eight of 8192 bytes, then one of 1
    EXPECT_EQ(wire::GetU32(&headers.back().bytes[1]), 0x20000u);
    EXPECT_EQ(wire::GetU32(&headers.back().bytes[5]), 1u);
    EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2, 3, 4, 5, 7, 8, 8}));
    ASSERT_FALSE(rig.ui.progress.empty());
    EXPECT_EQ(rig.ui.progress.front().message, WM_UPDATE_PROGRESS);
    EXPECT_EQ(rig.ui.progress.front().wParam, 0u);
    EXPECT_EQ(rig.ui.progress.front().lParam, 8);
}

TEST_F(C1UpdateTest, OneFullSectorWithNothingReserved)
{
    Rig rig;
    const std::vector<uint8_t> data = RandomBytes(0x10000);
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), data), Outcome::Succeeded);
    EXPECT_EQ(rig.Addresses("c1.erase"), std::vector<uint32_t>{0});
    EXPECT_EQ(rig.Requests("c1.chunk_header").size(), 8u);
    const auto checksums = rig.Requests("c1.checksum");
    ASSERT_EQ(checksums.size(), 1u);
    EXPECT_EQ(wire::GetU32(&checksums[0].bytes[5]), 0x10000u);
    EXPECT_EQ(rig.ui.progress.front().lParam, 4);
    EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2, 4, 4}));
    EXPECT_EQ(rig.FlashAt(0, data.size()), data);
}

TEST_F(C1UpdateTest, RequestLayouts)
{
    Rig rig;
    const std::vector<uint8_t> data = RandomBytes(10000);
    const std::string more = "[spi number]\ns = 1\n[chip select number]\nc = 1\n[line mode]\nm = 4\n";
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 10000, more), data), Outcome::Succeeded);

    const auto handshakes = rig.Requests("handshake");
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].bytes, (std::vector<uint8_t>{0x01, boot::kEntryCode[0], boot::kEntryCode[1], 0x03}));
    const auto setups = rig.Requests("c1.setup");
    ASSERT_EQ(setups.size(), 1u);
    EXPECT_EQ(setups[0].bytes, (std::vector<uint8_t>{0x0B, 1, 1, 4, 0x10, 0x27, 0x00}));
    EXPECT_EQ(rig.Requests("c1.erase")[0].bytes, (std::vector<uint8_t>{0x02, 0, 0, 0, 0}));
    EXPECT_EQ(rig.Requests("c1.erase_check")[0].bytes, (std::vector<uint8_t>{0x03, 0, 0, 0, 0}));

    // A sector of 10000 bytes goes in two chunks, 8192 and 1808 bytes.
    const auto headers = rig.Requests("c1.chunk_header");
    ASSERT_EQ(headers.size(), 2u);
    const uint32_t chunkStart[2] = {0, 8192};
    const uint32_t chunkLength[2] = {8192, 1808};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(headers[i].bytes.size(), 12u);
        EXPECT_EQ(headers[i].bytes[0], 0x07);
        EXPECT_EQ(wire::GetU32(&headers[i].bytes[1]), chunkStart[i]);
        EXPECT_EQ(wire::GetU32(&headers[i].bytes[5]), chunkLength[i]);
        EXPECT_EQ(wire::GetU16(&headers[i].bytes[9]), Sum(data.data() + chunkStart[i], chunkLength[i]));
    }
    const auto chunks = rig.Requests("c1.chunk_data");
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].bytes, std::vector<uint8_t>(data.begin() + 8192, data.end()));

    const auto checksums = rig.Requests("c1.checksum");
    ASSERT_EQ(checksums.size(), 1u);
    std::vector<uint8_t> expected = {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x00};
    wire::PutU32(&expected[5], 10000);
    EXPECT_EQ(checksums[0].bytes, expected);
}

struct GreetingCase {
    const char* name;
    sim::Fault fault;
    Outcome outcome;
    size_t requests;
    uint64_t gap;  // between consecutive requests of that kind
};

// A failed transfer waits 500 ms and is tried ten more times; a refusal is
// tried again at once, twenty more times. The two budgets hold for the
// handshake and for the setup.
TEST_F(C1UpdateTest, HandshakeAndSetupRetryBudgets)
{
    constexpr uint64_t kAfterSilence = 50 + kReportTimeoutMs + 500;
    const std::vector<GreetingCase> cases = {
        {"handshake silent 10 times", Silence("handshake", 1, 10), Outcome::Succeeded, 11, kAfterSilence},
        {"handshake never answers", Silence("handshake", 1, 0), Outcome::Failed, 11, kAfterSilence},
        {"handshake refused 20 times", Refuse("handshake", 1, 20), Outcome::Succeeded, 21, 50},
        {"handshake refused 21 times", Refuse("handshake", 1, 21), Outcome::Failed, 21, 50},
        {"setup silent 10 times", Silence("c1.setup", 1, 10), Outcome::Succeeded, 11, kAfterSilence},
        {"setup never answers", Silence("c1.setup", 1, 0), Outcome::Failed, 11, kAfterSilence},
        {"setup refused 20 times", Refuse("c1.setup", 1, 20), Outcome::Succeeded, 21, 50},
        {"setup refused 21 times", Refuse("c1.setup", 1, 21), Outcome::Failed, 21, 50},
    };
    for (const GreetingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.Fault(c.fault);
        EXPECT_EQ(Run(rig, C1Text({0}, 0x10000), RandomBytes(100)), c.outcome);
        const auto requests = rig.Requests(c.fault.kind);
        EXPECT_EQ(requests.size(), c.requests);
        for (uint64_t gap : rig.Gaps(c.fault.kind))
            EXPECT_EQ(gap, c.gap);
        for (const auto& request : requests)
            EXPECT_EQ(request.bytes, requests.front().bytes);
        if (c.fault.kind == "handshake" && c.outcome == Outcome::Failed) {
            EXPECT_TRUE(rig.Requests("c1.setup").empty());
        }
        if (c.outcome == Outcome::Failed) {
            EXPECT_TRUE(rig.Requests("c1.erase").empty());
        }
    }
}

TEST_F(C1UpdateTest, WritingWaitsUntilTheSectorReadsErased)
{
    sim::C1FirmwareOptions options;
    options.eraseDurationMs = 700;
    Rig rig(options);
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(100)), Outcome::Succeeded);
    const uint64_t erasedAt = rig.Requests("c1.erase").front().timeMs;
    EXPECT_GE(rig.Requests("c1.chunk_header").front().timeMs, erasedAt + 700);
    EXPECT_EQ(rig.Requests("c1.erase_check").size(), 700 / 20 + 1u);
    for (uint64_t gap : rig.Gaps("c1.erase_check"))
        EXPECT_EQ(gap, 20u);
}

struct NeverErasedCase {
    uint32_t limitMs;
    uint32_t silentPolls;  // the first polls, whose replies never come
    size_t polls;
};

// The wait is read from the clock: a poll whose reply never comes counts with
// its read's 1000 ms time-out, not with its 20 ms pause alone.
TEST_F(C1UpdateTest, AnEraseThatNeverCompletesEndsTheRunAfterTheLimitAnd51MorePolls)
{
    const std::vector<NeverErasedCase> cases = {
        {C1UpdateSys::kEraseWaitLimitMs, 0, C1UpdateSys::kEraseWaitLimitMs / 20 + 51},
        {100, 0, 5 + 51},
        // 1020 ms, then 2040 ms: past the limit after the second poll.
        {2000, 3, 1 + 51},
    };
    for (const NeverErasedCase& c : cases) {
        SCOPED_TRACE(c.limitMs);
        sim::C1FirmwareOptions options;
        options.eraseNeverCompletes = true;
        Rig rig(options);
        rig.programmer.SetEraseWaitLimit(c.limitMs);
        if (c.silentPolls > 0)
            rig.Fault(Silence("c1.erase_check", 1, c.silentPolls));
        EXPECT_EQ(Run(rig, C1Text({0}, 0x10000), RandomBytes(0x10000 + 10)), Outcome::Failed);
        EXPECT_EQ(rig.Requests("c1.erase_check").size(), c.polls);
        const std::vector<uint64_t> gaps = rig.Gaps("c1.erase_check");
        for (size_t i = 0; i < gaps.size(); ++i)
            EXPECT_EQ(gaps[i], i < c.silentPolls ? 1020u : 20u) << i;
        EXPECT_TRUE(rig.Requests("c1.chunk_header").empty());
        EXPECT_EQ(rig.ui.Positions(), std::vector<int64_t>{1});  // p - 1 of the first sector
    }
}

// The chosen limit covers a worst-case 64 KiB sector erase of about 2 s.
TEST_F(C1UpdateTest, TheEraseWaitLimitCoversASlowSectorErase)
{
    sim::C1FirmwareOptions options;
    options.eraseDurationMs = 2000;
    Rig rig(options);
    EXPECT_EQ(rig.programmer.EraseWaitLimit(), C1UpdateSys::kEraseWaitLimitMs);
    EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(100)), Outcome::Succeeded);
}

struct SectorWriteCase {
    const char* name;
    sim::Fault fault;
    Outcome outcome;
    size_t erases;
    size_t chunkData;
    std::vector<int64_t> positions;
};

// One sector of two chunks. A refused chunk is sent again after 1000 ms, ten
// times at most; after that the sector write fails, and the sector is erased
// and written again from the first byte of its data.
TEST_F(C1UpdateTest, RefusedChunksAndFailedSectorWrites)
{
    constexpr uint32_t kSector = 2 * 8192;
    std::vector<int64_t> fiftyOneFailures;
    for (int i = 0; i < 51; ++i) {
        fiftyOneFailures.push_back(1);
        fiftyOneFailures.push_back(2);
    }
    const std::vector<SectorWriteCase> cases = {
        {"second chunk refused 10 times", Refuse("c1.chunk_data", 2, 10), Outcome::Succeeded, 1, 12, {1, 2, 4, 4}},
        {"second chunk refused 11 times", Refuse("c1.chunk_data", 2, 11), Outcome::Succeeded, 2, 14,
         {1, 2, 1, 2, 4, 4}},
        {"header echo wrong once", Refuse("c1.chunk_header", 2, 1, 8), Outcome::Succeeded, 2, 3, {1, 2, 1, 2, 4, 4}},
        {"header echo always wrong", Refuse("c1.chunk_header", 1, 0, 1), Outcome::Failed, 51, 0, fiftyOneFailures},
        {"chunk never acknowledged", Silence("c1.chunk_data", 1, 0), Outcome::Failed, 51, 51, fiftyOneFailures},
    };
    for (const SectorWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::C1FirmwareOptions options;
        options.sectorSize = kSector;
        Rig rig(options);
        rig.Fault(c.fault);
        const std::vector<uint8_t> data = RandomBytes(kSector);
        EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, kSector), data), c.outcome);
        EXPECT_EQ(rig.Addresses("c1.erase"), std::vector<uint32_t>(c.erases, 0));
        EXPECT_EQ(rig.Requests("c1.chunk_data").size(), c.chunkData);
        EXPECT_EQ(rig.ui.Positions(), c.positions);
        if (c.outcome == Outcome::Succeeded) {
            EXPECT_EQ(rig.FlashAt(0, kSector), data);
        } else {
            EXPECT_TRUE(rig.Requests("c1.checksum").empty());
        }
    }
}

TEST_F(C1UpdateTest, ARefusedChunkIsSentAgainAfterOneSecond)
{
    Rig rig;
    rig.Fault(Refuse("c1.chunk_data", 1, 10));
    const std::vector<uint8_t> data = RandomBytes(100);
    ASSERT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), data), Outcome::Succeeded);
    const auto headers = rig.Requests("c1.chunk_header");
    ASSERT_EQ(headers.size(), 11u);
    for (const auto& header : headers)
        EXPECT_EQ(header.bytes, headers.front().bytes);
    // The refusal is the spoiled acknowledgement, so it comes after the write time.
    for (uint64_t gap : rig.Gaps("c1.chunk_data"))
        EXPECT_EQ(gap, sim::C1FirmwareOptions{}.chunkWriteMs + 1000u);
    EXPECT_EQ(rig.FlashAt(0, data.size()), data);
}

TEST_F(C1UpdateTest, AChecksumThatNeverMatchesIsAskedSixTimesWithoutWaiting)
{
    struct Case {
        uint32_t wrongReplies;
        Outcome outcome;
    };
    for (const Case& c : {Case{5, Outcome::Succeeded}, Case{0, Outcome::Failed}}) {
        SCOPED_TRACE(c.wrongReplies);
        Rig rig;
        rig.Fault(Refuse("c1.checksum", 1, c.wrongReplies, 9));
        EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(300)), c.outcome);
        EXPECT_EQ(rig.Requests("c1.checksum").size(), 6u);
        for (uint64_t gap : rig.Gaps("c1.checksum"))
            EXPECT_EQ(gap, 0u);
        if (c.outcome == Outcome::Failed) {
            EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2}));
            EXPECT_TRUE(rig.programmer.IsOpen());  // the update run closes it
        }
    }
}

TEST_F(C1UpdateTest, EmptyDataTouchesNoSector)
{
    for (bool setupAnswers : {true, false}) {
        SCOPED_TRACE(setupAnswers ? "setup answers" : "setup never answers");
        Rig rig;
        if (!setupAnswers)
            rig.Fault(Silence("c1.setup", 1, 0));
        ASSERT_EQ(Run(rig, C1Text({0}, 0x10000), {}), Outcome::Succeeded);
        ASSERT_EQ(rig.ui.progress.size(), 2u);
        EXPECT_EQ(rig.ui.progress[0].wParam, 0u);
        EXPECT_EQ(rig.ui.progress[0].lParam, 0);
        EXPECT_EQ(rig.ui.Positions(), std::vector<int64_t>{0});
        EXPECT_TRUE(rig.Requests("c1.erase").empty());
        EXPECT_TRUE(rig.Requests("c1.chunk_header").empty());
        EXPECT_TRUE(rig.Requests("c1.checksum").empty());
    }
}

TEST_F(C1UpdateTest, FailuresBeforeAnyRequest)
{
    struct Case {
        const char* name;
        std::string config;
        std::string dataPath;  // empty: a 100-byte TEMP.BIN
        bool unplugged;
        std::vector<std::string> messages;
    };
    const std::string good = C1Text({0}, 0x10000);
    const std::vector<Case> cases = {
        {"empty data path", good, "-", false, {}},
        {"missing data file", good, (m_dir / "none.bin").string(), false, {}},
        {"no reserved sector", "[line mode]\nm = 1\n", "", false, {std::string(kC1NoReservedSector) + "  "}},
        {"sector size out of range", C1Text({0}, 0), "", false, {std::string(kC1SectorSizeOutOfRange) + "  "}},
        {"no instrument", good, "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.unplugged)
            rig.backend.Unplug(rig.instrument);
        rig.programmer.SetConfigPath(WriteConfig(c.config));
        const std::string path =
            c.dataPath.empty() ? WriteFile("TEMP.BIN", RandomBytes(100)) : c.dataPath == "-" ? "" : c.dataPath;
        EXPECT_EQ(rig.Update(path), Outcome::Failed);
        EXPECT_TRUE(rig.instrument.Log().empty());
        EXPECT_EQ(rig.ui.Texts(), c.messages);
        EXPECT_TRUE(rig.ui.progress.empty());
    }
}

TEST_F(C1UpdateTest, ADataPathThatIsADirectoryFailsAfterTheHandshake)
{
    Rig rig;
    rig.programmer.SetConfigPath(WriteConfig(C1Text({0}, 0x10000)));
    EXPECT_EQ(rig.Update(m_dir.string()), Outcome::Failed);
    EXPECT_EQ(rig.Requests("handshake").size(), 1u);
    EXPECT_TRUE(rig.Requests("c1.setup").empty());
}

TEST_F(C1UpdateTest, AnInstrumentThatVanishesMidSectorFailsTheRun)
{
    Rig rig;
    sim::Fault vanish;
    vanish.kind = "c1.chunk_data";
    vanish.action = sim::FaultAction::Vanish;
    rig.Fault(vanish);
    EXPECT_EQ(Run(rig, C1Text({0xFFFFFFFF}, 0x10000), RandomBytes(0x10000)), Outcome::Failed);
    // Written and failed, then the erase of the second attempt never reads back.
    EXPECT_EQ(rig.ui.Positions(), (std::vector<int64_t>{1, 2, 1}));
}

TEST_F(C1UpdateTest, ASecondRunRepeatsHandshakeAndSetup)
{
    Rig rig;
    const std::vector<uint8_t> first = RandomBytes(5000, 1);
    const std::vector<uint8_t> second = RandomBytes(5000, 2);
    ASSERT_EQ(Run(rig, C1Text({0x10000}, 0x10000), first), Outcome::Succeeded);
    ASSERT_EQ(Run(rig, C1Text({0x10000}, 0x10000), second), Outcome::Succeeded);
    EXPECT_EQ(rig.Requests("handshake").size(), 2u);
    EXPECT_EQ(rig.Requests("c1.setup").size(), 2u);
    EXPECT_EQ(rig.FlashAt(0, second.size()), second);
}

} // namespace
} // namespace tavro
