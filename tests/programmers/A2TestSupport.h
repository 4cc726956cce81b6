#pragma once
// A2 configuration texts for the tests, built from a few knobs, and image data.

#include "common/Clock.h"
#include "common/Wire.h"
#include "programmers/CA2UpdateSys.h"
#include "programmers/PartResults.h"
#include "sim/A2Firmware.h"
#include "sim/InProcessBackend.h"
#include "support/RecordingUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavro {

// Programs one sector on a run state placed by hand: an image and a position
// in it, as a run would have them.
struct A2StepProbe {
    static StepResult ProgramSector(CA2UpdateSys& sys, int32_t sector, std::span<const uint8_t> image,
                                    int32_t sectorCount, int64_t bytesDone, int64_t imagePos)
    {
        sys.m_run = {};
        sys.m_run.data.Adopt(image);
        sys.m_run.imageLength = static_cast<int64_t>(image.size());
        sys.m_run.sectorCount = sectorCount;
        sys.m_run.bytesDone = bytesDone;
        sys.m_run.imagePos = imagePos;
        return sys.ProgramSector(sector);
    }
};

} // namespace tavro

namespace tavro::test {

// A sector of the demo A2 configuration's chip: 0x800 words.
inline constexpr size_t kSectorBytes = 0x1000;

// A complete, valid A2 text for an AMD-style 16-bit flash with small sectors
// (0x800 words), so that whole runs stay small.
struct A2Text {
    std::string flashModel = "S29GL064N";
    uint32_t chipType = 1;
    bool writeMode = false;
    // Must not be empty; by default an address that is no sector.
    std::vector<uint32_t> reserved{0xFFFF0000};
    uint32_t blockSize = 0x100;
    uint32_t fileOffset = 0;
    uint32_t maxSectorEraseTime = 2000;
    std::vector<uint32_t> sectors{0x0000, 0x0800, 0x1000, 0x1800};

    std::string Text() const
    {
        std::ostringstream t;
        t << std::hex << std::showbase;
        t << "; A2 chip configuration\r\n[Chip Type]\r\ntype = " << chipType << "\r\n";
        if (!flashModel.empty())
            t << "[Flash Modle]\r\n" << flashModel << "\r\n";
        t << "[Write Modle]\r\nmode = " << (writeMode ? 1 : 0) << "\r\n";
        t << "[Reserved Sector]\r\n";
        for (uint32_t r : reserved)
            t << r << "\r\n";
        t << "[Block Size]\r\nsize = " << blockSize << "\r\n";
        t << "[File Offset]\r\nfileoffset = " << fileOffset << "\r\n";
        t << "[Time]\r\nmaxwriteback = 1000\r\nmaxsectorerasetime = " << maxSectorEraseTime << "\r\n";
        t << "[Data]\r\ndata = 0xffff\r\n";
        t << "[Flash Reset]\r\nresetaddr = 0x3000\r\nresetdata = 0xf0\r\n";
        t << "[Sector Erase Cycle]\r\nerasecycles = 6\r\n"
             "addr1 = 0x555\r\ndata1 = 0xaa\r\naddr2 = 0x2aa\r\ndata2 = 0x55\r\n"
             "addr3 = 0x555\r\ndata3 = 0x80\r\naddr4 = 0x555\r\ndata4 = 0xaa\r\n"
             "addr5 = 0x2aa\r\ndata5 = 0x55\r\naddr6 = 0x0\r\ndata6 = 0x30\r\n";
        t << "[Program Cycle]\r\nprogramcycles = 3\r\n"
             "addr1 = 0x555\r\ndata1 = 0xaa\r\naddr2 = 0x2aa\r\ndata2 = 0x55\r\naddr3 = 0x555\r\ndata3 = 0xa0\r\n";
        t << "[Write Buffer Cycle]\r\nwritebuffercycles = 2\r\nwritebuffercount = 0x1f\r\n"
             "writebufferpa1 = 3\r\nwritebufferpa2 = 0xff\r\nwritebuffersa1 = 4\r\nwritebuffersa2 = 0xff\r\n"
             "addr1 = 0x555\r\ndata1 = 0xaa\r\naddr2 = 0x2aa\r\ndata2 = 0x55\r\n";
        t << "[Program Buffer Cycle]\r\nprogrambuffercycles = 1\r\nprogrambuffersa1 = 1\r\n"
             "programbuffersa2 = 0xff\r\naddr1 = 0x0\r\ndata1 = 0x29\r\n";
        t << "[Sector Address List]\r\n";
        for (uint32_t s : sectors)
            t << s << "  ; sector\r\n";
        return t.str();
    }
};

// Bytes that differ from their neighbours and from the erased and old values.
inline std::vector<uint8_t> FlashPattern(size_t length, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + (i >> 8) * 13 + seed) | 0x01);
    return bytes;
}

// Everything an A2 run needs: a virtual instrument with the A2 family under
// chip type 1, a recording user interface, and a scratch directory for the
// configuration text and the data file.
class A2Rig {
public:
    A2Rig()
    {
        static int rigs = 0;
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("tavro-a2-") + (info ? info->name() : "rig") + "-" +
                           std::to_string(::getpid()) + "-" + std::to_string(++rigs);
        for (char& c : name)
            if (c == '/')
                c = '_';
        dir = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        firmwareOptions.sectorAddrs = {0x0000, 0x0800, 0x1000, 0x1800};
        firmwareOptions.endAddress = 0x2000;
    }
    ~A2Rig()
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    A2Rig(const A2Rig&) = delete;
    A2Rig& operator=(const A2Rig&) = delete;

    // Plugs the instrument in; Run does it too when no test did.
    sim::Instrument& Attach(std::vector<uint8_t> chipTypes = {1})
    {
        instrument = &backend.AddInstrument(
            {static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "", 0});
        firmware = &instrument->AddFirmware(sim::MakeA2Firmware(firmwareOptions), std::move(chipTypes));
        return *instrument;
    }

    std::string WriteFile(const std::string& fileName, const std::string& bytes)
    {
        const auto path = dir / fileName;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    bool RunImage(const std::vector<uint8_t>& image)
    {
        return RunPath(WriteFile("TEMP.BIN", std::string(image.begin(), image.end())));
    }
    bool RunPath(const std::string& dataPath)
    {
        if (!instrument)
            Attach();
        sys.SetNotifyWnd(&ui);
        sys.SetConfigPath(WriteFile("TEMP.INI", config.Text()));
        return SucceededElseSendsStatus(sys.Update(dataPath));
    }

    sim::Instrument& Inst() { return *instrument; }
    std::vector<uint8_t> Flash() const { return firmware->Flash().Bytes(); }
    size_t CountOf(const std::string& kind) const { return instrument->LogOf(kind).size(); }
    std::vector<uint32_t> AddressesOf(const std::string& kind) const
    {
        std::vector<uint32_t> out;
        for (const auto& request : instrument->LogOf(kind))
            out.push_back(wire::GetU32(&request.bytes[1]));
        return out;
    }
    std::vector<uint64_t> TimesOf(const std::string& kind) const
    {
        std::vector<uint64_t> out;
        for (const auto& request : instrument->LogOf(kind))
            out.push_back(request.timeMs);
        return out;
    }
    // The flash content a run should leave: the image in the programmed
    // sectors (an odd last byte is never written), erased bytes after it in
    // the last one, the old content everywhere else.
    std::vector<uint8_t> ExpectedFlash(const std::vector<uint8_t>& image, size_t programmedSectors,
                                       const std::vector<size_t>& reservedSectors = {}) const
    {
        const auto& starts = firmwareOptions.sectorAddrs;
        std::vector<uint8_t> flash(2 * static_cast<size_t>(firmwareOptions.endAddress - starts.front()),
                                   firmwareOptions.initialFill);
        const size_t evenLength = image.size() & ~size_t{1};
        for (size_t s = 0; s < programmedSectors; ++s) {
            if (std::find(reservedSectors.begin(), reservedSectors.end(), s) != reservedSectors.end())
                continue;
            const size_t from = 2 * static_cast<size_t>(starts[s] - starts.front());
            const size_t to = 2 * static_cast<size_t>((s + 1 < starts.size() ? starts[s + 1]
                                                                              : firmwareOptions.endAddress) -
                                                      starts.front());
            for (size_t b = from; b < to; ++b)
                flash[b] = b < evenLength ? image[b] : 0xFF;
        }
        return flash;
    }

    std::filesystem::path dir;
    sim::A2FirmwareOptions firmwareOptions;
    A2Text config;
    VirtualClock clock;
    sim::InProcessBackend backend{clock};
    sim::Instrument* instrument = nullptr;
    sim::Firmware* firmware = nullptr;
    RecordingUi ui{&clock};
    CA2UpdateSys sys{backend, clock};
};

} // namespace tavro::test
