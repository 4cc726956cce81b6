/*
 * Builds a complete C1 update in memory, so a test can run the real programmer against simulated
 * firmware and then look at what happened. A test derived from the fixture creates a Rig, injects
 * faults through Refuse or Silence, and calls Run, which writes the configuration and data files
 * and starts the update. The rig then answers from the instrument's request log, the flash
 * contents and the recorded messages. Programmer, backend and UI share one virtual clock, which
 * makes request times exact enough to compare. Faults must be added before the run they are meant
 * to disturb.
 */
#pragma once
// The C1 tests' rig: one programmer and one virtual instrument with the C1
// family, configuration texts, data and the faults the tests inject.

#include "common/Clock.h"
#include "common/Wire.h"
#include "programmers/C1UpdateSys.h"
#include "protocol/BootFirmware.h"
#include "sim/C1Firmware.h"
#include "sim/InProcessBackend.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace tavro::test {

namespace fs = std::filesystem;

enum class Outcome { Succeeded, Failed };

// The same seed gives the same bytes on every run, because the standard fixes the output of
// mt19937. Use different seeds where two data sets must differ.
inline std::vector<uint8_t> RandomBytes(size_t length, uint32_t seed = 7)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(length);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(generator());
    return bytes;
}

// Adds the bytes and keeps the low 16 bits: 258 bytes of 0xFF total 65790, which becomes 254.
inline uint16_t Sum(const uint8_t* data, size_t length)
{
    return static_cast<uint16_t>(std::accumulate(data, data + length, 0u));
}

// Builds a configuration text; an empty `reserved` leaves its section without items. `more`
// follows the sector size section, so it should open with a header of its own.
inline std::string C1Text(const std::vector<uint32_t>& reserved, uint32_t sectorSize, const std::string& more = "")
{
    std::ostringstream text;
    text << "[reserved sector]\n";
    for (uint32_t address : reserved)
        text << "0x" << std::hex << address << "\n";
    // std::hex stays in force on the stream, so std::dec is needed: 0x10000 must appear as 65536,
    // not as "10000", which would be read as ten thousand.
    text << "[sector size]\nsize = " << std::dec << sectorSize << "\n" << more;
    return text.str();
}

// One programmer and one virtual instrument with the C1 family.
struct Rig {
    // The initializer uses `instrument`, which must therefore stay declared before `firmware`.
    explicit Rig(const sim::C1FirmwareOptions& options = {})
        : firmware(instrument.AddFirmware(sim::MakeC1Firmware(options), {boot::kC1ChipType}))
    {
        programmer.SetNotifyWnd(&ui);
    }

    // Every failure of C1 ends the part without a status.
    Outcome Update(const std::string& dataPath)
    {
        const PartResult result = programmer.Update(dataPath);
        EXPECT_NE(result, PartResult::FailedSendStatus);
        // Folds every result other than Succeeded into Failed.
        return result == PartResult::Succeeded ? Outcome::Succeeded : Outcome::Failed;
    }

    std::vector<sim::LoggedRequest> Requests(const std::string& kind) const { return instrument.LogOf(kind); }
    // The 32-bit address after the request code of every request of a kind.
    std::vector<uint32_t> Addresses(const std::string& kind) const
    {
        // Reads bytes 1 to 4 of each request, so it suits only kinds that carry an address there.
        std::vector<uint32_t> out;
        for (const auto& r : instrument.LogOf(kind))
            out.push_back(wire::GetU32(&r.bytes[1]));
        return out;
    }
    // Times between neighbouring requests of a kind: requests at 0, 20 and 1040 ms give 20 and
    // 1020. Fewer than two requests give an empty list, and a loop over it checks nothing, so
    // tests also compare the number of requests.
    std::vector<uint64_t> Gaps(const std::string& kind) const
    {
        std::vector<uint64_t> out;
        const auto requests = instrument.LogOf(kind);
        for (size_t i = 1; i < requests.size(); ++i)
            out.push_back(requests[i].timeMs - requests[i - 1].timeMs);
        return out;
    }
    // The range must lie inside the simulated flash; nothing here checks it.
    std::vector<uint8_t> FlashAt(uint32_t address, size_t length) const
    {
        const auto& bytes = firmware.Flash().Bytes();
        return {bytes.begin() + address, bytes.begin() + address + static_cast<std::ptrdiff_t>(length)};
    }
    void Fault(sim::Fault fault) { instrument.Faults().faults.push_back(std::move(fault)); }

    // Declaration order matters: each member uses ones above it, and the programmer is destroyed
    // first, while the backend and UI it refers to still exist.
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    sim::Instrument& instrument{
        backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0})};
    sim::Firmware& firmware;
    RecordingUi ui{&clock};
    C1UpdateSys programmer{backend, clock};
};

// Spoils one byte of the replies to `count` requests of a kind, starting with number `first`,
// counted from 1. A first of 2 and a count of 10 hit requests 2 to 11; a count of 0 has no end.
inline sim::Fault Refuse(const std::string& kind, uint32_t first, uint32_t count, size_t byteIndex = 0)
{
    sim::Fault fault;
    fault.kind = kind;
    fault.first = first;
    fault.count = count;
    fault.action = sim::FaultAction::CorruptByte;
    fault.byteIndex = byteIndex;
    return fault;
}

// Counts like Refuse, but the reply is dropped, so the programmer waits out its read time-out.
inline sim::Fault Silence(const std::string& kind, uint32_t first, uint32_t count)
{
    sim::Fault fault;
    fault.kind = kind;
    fault.first = first;
    fault.count = count;
    fault.action = sim::FaultAction::DropReply;
    return fault;
}

// Holds only the directory; tests create their own rigs, often one for each case.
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
        // Both files are rewritten on each call, so a second run on the same rig sees the new
        // configuration and data.
        rig.programmer.SetConfigPath(WriteConfig(config));
        return rig.Update(WriteFile("TEMP.BIN", data));
    }

    fs::path m_dir;
};

} // namespace tavro::test
