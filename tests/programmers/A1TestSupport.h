#pragma once
// The A1 tests' bench: a per-test scratch directory for the programmer's
// configuration and data files, and a virtual instrument with the A1 family.

#include "common/Clock.h"
#include "common/Wire.h"
#include "programmers/CPcWriter.h"
#include "programmers/PartResults.h"
#include "sim/A1Firmware.h"
#include "sim/InProcessBackend.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavro::test {

class A1ScratchDirectory {
public:
    A1ScratchDirectory()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("tavro-a1-") + info->test_suite_name() + "-" + info->name() + "-" +
                           std::to_string(::getpid());
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~A1ScratchDirectory()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    A1ScratchDirectory(const A1ScratchDirectory&) = delete;
    A1ScratchDirectory& operator=(const A1ScratchDirectory&) = delete;

    std::string Write(const std::string& name, const std::string& text) const
    {
        const auto path = m_path / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const auto path = m_path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string PathOf(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// An A1 configuration file; an empty value leaves its key out.
inline std::string A1Config(const std::string& chipType, const std::string& chipSize, const std::string& startAddress,
                            const std::string& dataLength, const std::string& timeOver = "1000")
{
    std::string text = "[Chip Info]\nChip Name=virtual block writer\n";
    if (!chipType.empty())
        text += "Chip Type=" + chipType + "\n";
    if (!chipSize.empty())
        text += "Chip Size=" + chipSize + "\n";
    text += "[Transmission Info]\n";
    if (!startAddress.empty())
        text += "Chip Name=" + startAddress + "\n";
    if (!dataLength.empty())
        text += "Data Length=" + dataLength + "\n";
    if (!timeOver.empty())
        text += "Time Over=" + timeOver + "\n";
    return text;
}

// The chip type the bench's instrument answers to, and where its data goes.
inline constexpr uint8_t kChipType = 2;
inline constexpr uint32_t kStart = 0x10000;

// Data that differs from one byte to the next, the same for a seed.

inline std::vector<uint8_t> TestData(size_t size, uint32_t seed = 1)
{
    std::vector<uint8_t> data(size);
    uint32_t x = seed * 2654435761u;
    for (uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return data;
}

// One virtual instrument with an A1 family, and the programmer that talks to it.
struct A1Bench {
    explicit A1Bench(const A1ScratchDirectory& dir, const sim::A1FirmwareOptions& options = {})
        : scratch(dir)
    {
        writer.SetNotifyWnd(&ui);
        firmware = &inst.AddFirmware(sim::MakeA1Firmware(options), {kChipType});
        Configure("512K", "0x10000", "4096");
    }

    void Configure(const std::string& chipSize, const std::string& start, const std::string& dataLength)
    {
        writer.SetConfigPath(scratch.Write("TEMP.INI", A1Config(std::to_string(kChipType), chipSize, start, dataLength)));
    }
    bool Run(const std::vector<uint8_t>& data)
    {
        return SucceededElseSendsStatus(writer.Update(scratch.Write("TEMP.BIN", data)));
    }

    // The flash holds the data at `start` and is erased everywhere else.
    bool FlashHolds(const std::vector<uint8_t>& data, uint32_t start = kStart) const
    {
        const auto& flash = firmware->Flash().Bytes();
        if (start + data.size() > flash.size())
            return false;
        const auto begin = flash.begin() + start;
        const auto end = begin + static_cast<std::ptrdiff_t>(data.size());
        auto erased = [](uint8_t b) { return b == 0xFF; };
        return std::equal(data.begin(), data.end(), begin) && std::all_of(flash.begin(), begin, erased) &&
               std::all_of(end, flash.end(), erased);
    }
    std::vector<size_t> SmallPacketsPerPacket() const
    {
        std::vector<size_t> counts;
        for (const auto& r : inst.Log()) {
            if (r.kind == "a1.packet_header")
                counts.push_back(0);
            else if (r.kind == "a1.small_packet" || r.kind == "a1.last_small_packet")
                ++counts.back();
        }
        return counts;
    }
    // Between each header and the first small packet after it.
    std::vector<uint64_t> WaitsAfterHeaders() const
    {
        std::vector<uint64_t> waits;
        const auto& log = inst.Log();
        for (size_t i = 0; i + 1 < log.size(); ++i)
            if (log[i].kind == "a1.packet_header")
                waits.push_back(log[i + 1].timeMs - log[i].timeMs);
        return waits;
    }
    std::vector<int64_t> RangePositions(uint32_t expectedRange) const
    {
        std::vector<int64_t> positions;
        for (const auto& p : ui.progress) {
            EXPECT_EQ(p.message, WM_UPDATE_PROGRESS_RANGE);
            EXPECT_EQ(p.wParam, expectedRange);
            positions.push_back(p.lParam);
        }
        return positions;
    }
    // The instrument refuses the sums of `count` packets from the `first`
    // sent on: another byte instead of 0xF4, and no writing-end reply.
    void RefuseSums(uint32_t first, uint32_t count)
    {
        inst.Faults().faults.push_back(
            {"a1.last_small_packet", first, count, sim::FaultAction::CorruptByte, 0, 0, boot::kDataAccepted ^ 0xE4});
        inst.Faults().faults.push_back({"a1.last_small_packet", first, count, sim::FaultAction::DropReply, 1});
    }
    void AddFault(sim::Fault fault) { inst.Faults().faults.push_back(std::move(fault)); }

    const A1ScratchDirectory& scratch;
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    sim::Instrument& inst =
        backend.AddInstrument({static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0});
    sim::Firmware* firmware = nullptr;
    RecordingUi ui{&clock};
    CPcWriter writer{backend, clock};
};

// The A1 checksum request, as the instrument logs it.
inline std::vector<uint8_t> ChecksumRequest(uint32_t start, uint32_t count)
{
    std::vector<uint8_t> request(11, 0);
    request[0] = 0x08;
    wire::PutU32(&request[1], start);
    wire::PutU32(&request[5], count);
    return request;
}

class A1UpdateTest : public ::testing::Test {
protected:
    A1ScratchDirectory scratch;
};

} // namespace tavro::test
