// The A2 update against the virtual instrument, in virtual time: the main
// path, the sector layout and the checks before anything is erased.

#include "A2TestSupport.h"

#include "common/Paths.h"
#include "protocol/BootFirmware.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavro {
namespace {

using test::FlashPattern;
using test::kSectorBytes;
using Texts = std::vector<std::string>;
using Positions = std::vector<int64_t>;


// Runs the A2 update from start to finish against the virtual instrument and checks both what it
// leaves in flash and what it sends on the way there. Most tests adjust the rig's configuration or
// firmware options, run an image, then compare the flash with the rig's expected content and
// inspect the logged requests. Options for the firmware must be set before the instrument is
// attached. Sector addresses, block sizes and pack lengths count 16-bit words, while image lengths
// count bytes. The last tests bypass the usual run to reach the default configuration path, a
// single sector step and the word sum.
class A2UpdateTest : public ::testing::Test, public test::A2Rig {};

TEST_F(A2UpdateTest, WritesTheImageAndVerifiesEverySector)
{
    // Two whole sectors and 0x300 bytes of a third, so the run covers full sectors, a partly
    // filled one and a fourth that must keep its old content.
    const auto image = FlashPattern(2 * kSectorBytes + 0x300);
    ASSERT_TRUE(RunImage(image));

    EXPECT_TRUE(ui.messages.empty());
    EXPECT_TRUE(ui.questions.empty());
    ASSERT_FALSE(ui.progress.empty());
    EXPECT_EQ(ui.progress.front().message, WM_UPDATE_PROGRESS);
    EXPECT_EQ(ui.progress.front().wParam, 0u);
    // The first progress message carries the end of the range: three positions for each of three
    // sectors.
    EXPECT_EQ(ui.progress.front().lParam, 9);
    EXPECT_EQ(ui.Positions(), (Positions{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(Flash(), ExpectedFlash(image, 3));
    EXPECT_FALSE(sys.Usb().IsOpen());

    // The handshake carries the entry code and the configured chip type.
    const auto handshakes = Inst().LogOf("handshake");
    ASSERT_EQ(handshakes.size(), 1u);
    EXPECT_EQ(handshakes[0].bytes, (std::vector<uint8_t>{0x01, boot::kEntryCode[0], boot::kEntryCode[1], 0x01}));

    // Eight full packs for each whole sector; the last sector only gets what
    // remains, in a full pack and a shorter one.
    const auto headers = Inst().LogOf("a2.pack_header");
    ASSERT_EQ(headers.size(), 8u + 8u + 2u);
    // The remaining 0x300 bytes are 0x180 words: 0x100 words at 0x1000, then 0x80 words at 0x1100.
    // The address sits in bytes 1 to 4 of the header and the word count in bytes 5 and 6.
    EXPECT_EQ(wire::GetU32(&headers[16].bytes[1]), 0x1000u);
    EXPECT_EQ(wire::GetU16(&headers[16].bytes[5]), 0x100u);
    EXPECT_EQ(wire::GetU32(&headers[17].bytes[1]), 0x1100u);
    EXPECT_EQ(wire::GetU16(&headers[17].bytes[5]), 0x80u);

    // Each sector is checked once, the last over the words the image has.
    const auto sums = Inst().LogOf("a2.checksum");
    ASSERT_EQ(sums.size(), 3u);
    EXPECT_EQ(wire::GetU32(&sums[2].bytes[1]), 0x1000u);
    // A sum over the whole sector would ask for 0x800 words here; the request stops where the
    // image ends.
    EXPECT_EQ(wire::GetU32(&sums[2].bytes[5]), 0x180u);
    EXPECT_EQ(CountOf("a2.program_table"), 3u);
    EXPECT_EQ(CountOf("a2.write_buffer_table"), 0u);
}

TEST_F(A2UpdateTest, BufferedModeSendsBothBufferTablesPerSector)
{
    config.writeMode = true;
    const auto image = FlashPattern(kSectorBytes + 0x40);
    ASSERT_TRUE(RunImage(image));
    EXPECT_EQ(Flash(), ExpectedFlash(image, 2));
    EXPECT_EQ(CountOf("a2.program_table"), 0u);
    const auto writeBuffer = Inst().LogOf("a2.write_buffer_table");
    ASSERT_EQ(writeBuffer.size(), 2u);
    // The second byte is the number of 16-bit values in the cycle list: two cycles of address and
    // data make 4. The count and the four buffer settings from the configuration follow, then each
    // value with its low byte first.
    EXPECT_EQ(writeBuffer[0].bytes, (std::vector<uint8_t>{0x05, 4, 0x1f, 3, 0xff, 4, 0xff, 0x55, 0x05, 0xaa, 0x00,
                                                          0xaa, 0x02, 0x55, 0x00}));
    const auto programBuffer = Inst().LogOf("a2.program_buffer_table");
    ASSERT_EQ(programBuffer.size(), 2u);
    // One cycle gives two 16-bit values, address 0x0000 and data 0x0029, after the two configured
    // settings.
    EXPECT_EQ(programBuffer[0].bytes, (std::vector<uint8_t>{0x06, 2, 1, 0xff, 0x00, 0x00, 0x29, 0x00}));
}

TEST_F(A2UpdateTest, ErasePollsAfter700ThenEvery20Milliseconds)
{
    ASSERT_TRUE(RunImage(FlashPattern(kSectorBytes)));
    const auto cycles = TimesOf("a2.bus_cycle");
    const auto polls = TimesOf("a2.erase_check");
    ASSERT_EQ(cycles.size(), 6u);
    // The part needs 1000 ms: the polls from 700 ms on are 20 ms apart until
    // two in a row read erased.
    ASSERT_EQ(polls.size(), 18u);
    EXPECT_EQ(polls[0], cycles.back());
    EXPECT_EQ(polls[1], polls[0] + 700);
    for (size_t k = 2; k < polls.size(); ++k)
        EXPECT_EQ(polls[k], polls[k - 1] + 20) << k;
    EXPECT_EQ(polls.back(), polls[0] + 1020);
}

// The secondSectorCycles field lists the word addresses of the six bus cycles that erase the
// second sector.
struct EraseAddressCase {
    std::string name;
    std::vector<uint32_t> sectors;
    std::vector<uint32_t> secondSectorCycles;
};

// In the first case the configured addresses are added to the sector's: 0x0800 + 0x555 = 0x0D55
// and 0x0800 + 0x2AA = 0x0AAA. In the second they go out unchanged. In both, the last cycle
// addresses the sector itself.
TEST_F(A2UpdateTest, EraseCycleAddressesFollowTheFirstSector)
{
    const std::vector<EraseAddressCase> cases = {
        {"offset by the sector address", {0x0000, 0x0800, 0x1000}, {0x0D55, 0x0AAA, 0x0D55, 0x0D55, 0x0AAA, 0x0800}},
        {"absolute when the flash starts at 0x1400",
         {0x1400, 0x1C00, 0x2400},
         {0x0555, 0x02AA, 0x0555, 0x0555, 0x02AA, 0x1C00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::A2Rig rig;
        rig.firmwareOptions.sectorAddrs = c.sectors;
        // Gives the virtual chip's last sector 0x800 words, like the others in the list.
        rig.firmwareOptions.endAddress = c.sectors.back() + 0x800;
        rig.config.sectors = c.sectors;
        const auto image = FlashPattern(2 * kSectorBytes);
        ASSERT_TRUE(rig.RunImage(image));
        EXPECT_EQ(rig.Flash(), rig.ExpectedFlash(image, 2));
        const auto addresses = rig.AddressesOf("a2.bus_cycle");
        ASSERT_EQ(addresses.size(), 12u);
        // The first six cycles are skipped because they erase the first sector. When that sector
        // lies at 0, an offset address and an absolute one look the same.
        EXPECT_EQ(std::vector<uint32_t>(addresses.begin() + 6, addresses.end()), c.secondSectorCycles);
        // Data 0x30 goes to the sector itself; the sixth configured address is never sent.
        EXPECT_EQ(rig.Inst().LogOf("a2.bus_cycle")[11].bytes[5], 0x30);
    }
}

struct CapacityCase {
    size_t imageLength;
    bool fits;
};

// The limit is 0x1800 + 0x800 = 0x2000 words, or 0x4000 bytes. A single byte more is refused, even
// though an odd last byte would never be written.
TEST_F(A2UpdateTest, ImageMustFitTheSectorMap)
{
    // 0x1800 words up to the last entry plus that sector's assumed 0x800.
    for (const CapacityCase c : {CapacityCase{0x4000, true}, CapacityCase{0x4001, false}}) {
        SCOPED_TRACE(c.imageLength);
        test::A2Rig rig;
        EXPECT_EQ(rig.RunImage(FlashPattern(c.imageLength)), c.fits);
        if (c.fits) {
            EXPECT_TRUE(rig.ui.messages.empty());
            // All four sectors are used, with three positions each.
            EXPECT_EQ(rig.ui.Positions().back(), 12);
        } else {
            EXPECT_EQ(rig.ui.Texts(), (Texts{"not enough sector size  ", "Update file failed  "}));
            // The check comes after the connection is made but before any erase, so a refused
            // image leaves the flash untouched.
            EXPECT_EQ(rig.CountOf("handshake"), 1u);
            EXPECT_EQ(rig.CountOf("a2.bus_cycle"), 0u);
        }
    }
}

// The packs field is the total over all sectors, not per sector.
struct SectorCountCase {
    size_t imageLength;
    int32_t sectorCount;
    size_t packs;
};

// A block of 4096 words is 0x2000 bytes, so a sector of 0x10000 bytes takes 8 packs. One byte more
// rounds the sector count up to 2. The second sector is then erased, but a lone odd byte fills no
// word, so no further pack is sent.
TEST_F(A2UpdateTest, SectorCountAndPacksWithTheDefaultBlockSize)
{
    const std::vector<SectorCountCase> cases = {{0x10000, 1, 8}, {0x10001, 2, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.imageLength);
        test::A2Rig rig;
        rig.firmwareOptions.sectorAddrs = {0x0000, 0x8000, 0x10000};
        rig.firmwareOptions.endAddress = 0x18000;
        rig.config.sectors = rig.firmwareOptions.sectorAddrs;
        rig.config.blockSize = 4096;
        const auto image = FlashPattern(c.imageLength);
        ASSERT_TRUE(rig.RunImage(image));
        EXPECT_EQ(rig.sys.SectorCount(), c.sectorCount);
        EXPECT_EQ(rig.ui.progress.front().lParam, 3 * c.sectorCount);
        EXPECT_EQ(rig.CountOf("a2.pack_header"), c.packs);
        EXPECT_EQ(rig.Flash(), rig.ExpectedFlash(image, static_cast<size_t>(c.sectorCount)));
    }
}

// The handshakes field shows whether a failure comes before the instrument is contacted (0) or
// after it (1). An empty arrange leaves the rig as it is.
struct FrontCase {
    std::string name;
    std::function<void(test::A2Rig&, CA2UpdateSys&, test::A2Text&)> arrange;
    std::string dataPath;  // "" = a valid image; "-" = the empty path
    Texts messages;
    size_t questions;
    size_t handshakes;
};

TEST_F(A2UpdateTest, FailuresBeforeTheFirstEraseShowTheirMessage)
{
    const std::string failed = "Update file failed  ";
    // The directory passes the check that the path exists and fails only when opened, after the
    // handshake. The offset 0x801 is below the file's 0x1000 bytes but counts words, which makes
    // 0x1002 bytes and puts it past the end.
    const std::vector<FrontCase> cases = {
        {"empty data path", nullptr, "-", {"select a data file first  ", failed}, 0, 0},
        {"data file missing", nullptr, "missing.bin", {"the path of data file not exist  ", failed}, 0, 0},
        {"no flash model, answered No",
         [](auto&, auto&, auto& text) { text.flashModel.clear(); },
         "",
         {"there is nothing in Flash Modle    ", failed},
         1,
         0},
        {"a configuration error",
         [](auto&, auto&, auto& text) { text.blockSize = 0; },
         "",
         {"the size of block is out of range     ", "some fault errors in configure file  ", failed},
         0,
         0},
        {"a sector list out of order",
         [](auto&, auto&, auto& text) { text.sectors = {0x0000, 0x1000, 0x0800}; },
         "",
         {std::string(kA2SectorListUnordered) + "  ", "some fault errors in configure file  ", failed},
         0,
         0},
        {"no instrument", [](auto& rig, auto&, auto&) { rig.backend.Unplug(rig.Inst()); }, "",
         {"open usb device failed  ", failed}, 0, 0},
        {"data path is a directory", nullptr, "dir", {"open data file failed  ", failed}, 0, 1},
        {"file offset beyond the file",
         [](auto&, auto&, auto& text) { text.fileOffset = 0x801; },
         "",
         {"The file offset in section - [File Offset] is lager than the file size  ", failed},
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::A2Rig rig;
        // Attached up front because one case unplugs the instrument and the checks below read it.
        // The run won't plug it in again, since the rig still holds its pointer.
        rig.Attach();
        if (c.arrange)
            c.arrange(rig, rig.sys, rig.config);
        // Written for every case, so a case that leaves dataPath empty fails for its own reason
        // and not for want of a data file.
        std::string path = rig.WriteFile("TEMP.BIN", std::string(kSectorBytes, '\x11'));
        if (c.dataPath == "-")
            path.clear();
        else if (c.dataPath == "dir")
            path = rig.dir.string();
        else if (!c.dataPath.empty())
            path = (rig.dir / c.dataPath).string();
        EXPECT_FALSE(rig.RunPath(path));
        EXPECT_EQ(rig.ui.Texts(), c.messages);
        EXPECT_EQ(rig.ui.questions.size(), c.questions);
        // The request log is only consulted while the instrument is still present; the unplugged
        // case has none to check.
        if (!rig.Inst().Vanished()) {
            EXPECT_EQ(rig.Inst().LogOf("handshake").size(), c.handshakes);
        }
        EXPECT_TRUE(rig.Inst().Vanished() || rig.Inst().LogOf("a2.bus_cycle").empty());
        for (const auto& m : rig.ui.messages) {
            const bool warning = m.text.starts_with("there is nothing in Flash Modle");
            EXPECT_EQ(m.caption, warning ? "Warning" : "Error") << m.text;
            EXPECT_EQ(m.icon, MessageIcon::Information) << m.text;
        }
    }
}

// A missing flash model is only a warning: it shows one message and asks one question. With Yes
// queued as the answer the run goes on to write the image, and no failure message follows.
TEST_F(A2UpdateTest, ContinuesAfterTheWarningWhenAnsweredYes)
{
    config.flashModel.clear();
    ui.answers.push_back(true);
    const auto image = FlashPattern(kSectorBytes);
    ASSERT_TRUE(RunImage(image));
    ASSERT_EQ(ui.questions.size(), 1u);
    EXPECT_EQ(ui.questions[0].text, kA2ContinueQuestion);
    EXPECT_EQ(ui.questions[0].caption, "Warning");
    EXPECT_EQ(ui.questions[0].icon, MessageIcon::Information);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0].caption, "Warning");
    EXPECT_EQ(Flash(), ExpectedFlash(image, 1));
}

TEST_F(A2UpdateTest, WithoutAConfigurationPathReadsA2IniBesideTheProgram)
{
    Attach();
    sys.SetNotifyWnd(&ui);
    // The update is called directly here, because the rig's own run helper would write a
    // configuration file and set its path.
    sys.SetConfigPath({});
    const std::string expected = GetAppDirectory() + "A2.ini";
    // A real A2.ini beside the test program would be read instead of the defaults and change the
    // messages expected below.
    ASSERT_FALSE(std::filesystem::exists(expected));
    EXPECT_EQ(sys.Update(WriteFile("TEMP.BIN", std::string(16, '\x22'))), PartResult::FailedSendStatus);
    EXPECT_EQ(sys.ConfigPath(), expected);
    // The defaults hold no model name and no reserved sector: an error, so no question.
    EXPECT_EQ(ui.Texts(), (Texts{"can't open the configure file A2.ini ", "there is nothing in Flash Modle    ",
                                 "there is nothing in Reserved Sector    ", "some fault errors in configure file  ",
                                 "Update file failed  "}));
    EXPECT_TRUE(ui.questions.empty());
}

// The probe puts a fresh run state in place for each case and programs one sector without a full
// run. The image has 0x200 bytes, exactly one pack of 0x100 words. Starting at 0x100, that pack
// would reach 0x300, beyond the image, and a message is shown. With 0x300 bytes done, the
// remaining length is -0x100 and the step fails silently.
TEST_F(A2UpdateTest, CopyTooMuchDataSendsNoStalePack)
{
    Attach();
    sys.SetNotifyWnd(&ui);
    A2Config config;
    config.m_sectorAddrs = {0x0000, 0x0800};
    config.m_blockSize = 0x100;
    sys.SetConfig(config);
    const std::vector<uint8_t> image(0x200, 0x33);
    struct Case {
        int64_t bytesDone;
        int64_t imagePos;
        bool message;
    };
    // Ahead of the image, and a remaining length below zero.
    for (const Case c : {Case{0, 0x100, true}, Case{0x300, 0x300, false}}) {
        SCOPED_TRACE(c.imagePos);
        // Both cases share one recording interface, so the first case's message must not be
        // counted in the second.
        ui.messages.clear();
        EXPECT_EQ(A2StepProbe::ProgramSector(sys, 0, image, 1, c.bytesDone, c.imagePos), StepResult::Failed);
        if (c.message) {
            ASSERT_EQ(ui.messages.size(), 1u);
            EXPECT_EQ(ui.messages[0].text, "Copy too much data");
            EXPECT_EQ(ui.messages[0].caption, kApplicationCaption);
            EXPECT_EQ(ui.messages[0].icon, MessageIcon::None);
        } else {
            EXPECT_TRUE(ui.messages.empty());
        }
        EXPECT_TRUE(Inst().Log().empty());
    }
}

TEST_F(A2UpdateTest, WordSumReadsLittleEndianWordsAndIgnoresAnOddByte)
{
    const uint8_t bytes[] = {0x01, 0x02, 0xFF, 0xFF, 0x7F};
    // The words are 0x0201 and 0xFFFF. Their sum 0x10200 loses its carry and becomes 0x0200, while
    // the fifth byte, 0x7F, is left out.
    EXPECT_EQ(CA2UpdateSys::WordSum(bytes, 5), 0x0201 + 0xFFFF - 0x10000);
    EXPECT_EQ(CA2UpdateSys::WordSum(bytes, 1), 0);
    // A negative length gives an empty sum instead of reading any bytes.
    EXPECT_EQ(CA2UpdateSys::WordSum(bytes, -4), 0);
}

} // namespace
} // namespace tavro
