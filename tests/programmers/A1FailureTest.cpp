// How the A1 transfer fails, against the in-process virtual instrument in
// virtual time: every failure shows its message, and what the run is told.

#include "programmers/A1TestSupport.h"
#include "protocol/BootFirmware.h"

#include <gtest/gtest.h>

namespace tavro::test {
namespace {

using sim::FaultAction;

// Breaks an A1 update at a chosen point and compares the messages shown with the expected
// sequence. Faults are queued on the bench's virtual instrument before the run; the run then
// writes the data file, starts the update and reports whether it succeeded. A failure during the
// transfer shows two messages, first the precise reason and then the stage that failed, so their
// order is part of the check. Conditions that stop an update early, such as a missing file or a
// device that cannot be opened, are tried one after another on a single bench.
TEST_F(A1UpdateTest, TotalSumOffByOneShowsBothSums)
{
    A1Bench bench(scratch);
    std::vector<uint8_t> data(10, 0xFF);
    // Ten bytes of 0xFF sum to 2550, and 0xC6 adds 198, giving 2748 = 0xabc.
    data.push_back(0xC6);  // the file's sum is 0xabc
    // The last three numbers pick the reply, the byte in it and the bits to flip. Flipping bit 0
    // of byte 9 turns the low byte 0xbc into 0xbd, so the instrument appears to report 0xabd,
    // which the message shows first.
    bench.AddFault({"a1.checksum", 1, 1, FaultAction::CorruptByte, 0, 9, 0x01});

    EXPECT_FALSE(bench.Run(data));
    EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"The checksum can't match whith PC: abd - abc",
                                                          "Checksum of last step failed"}));
    // Eleven bytes make one packet, and its progress was already posted when the total sum failed.
    EXPECT_EQ(bench.RangePositions(1), (std::vector<int64_t>{1}));
}

TEST_F(A1UpdateTest, EveryFailureShowsItsMessage)
{
    struct Case {
        const char* name;
        std::vector<sim::Fault> faults;
        std::vector<std::string> messages;
    };
    // The first number of a fault is the occurrence it starts at, the second how many it covers.
    // The 10000 bytes travel as packets of 4096, 4096 and 1808, so header faults at 2 and 3 hit
    // the second and third packet. A last small packet is answered twice, with reply 0 for the sum
    // and reply 1 for the writing end; "sum verdict missing" drops both, so nothing at all arrives
    // to be read.
    const std::vector<Case> cases = {
        {"header echo missing",
         {{"a1.packet_header", 2, 1, FaultAction::DropReply}},
         {"Read data message failed: Packet 2", "data transmission failed"}},
        {"header echo differs",
         {{"a1.packet_header", 3, 1, FaultAction::CorruptByte, 0, 11, 0x01}},
         {"The reading data back messag is not equal to writing: Packet 3", "data transmission failed"}},
        {"sum verdict missing",
         {{"a1.last_small_packet", 1, 1, FaultAction::DropReply, 0}, {"a1.last_small_packet", 1, 1, FaultAction::DropReply, 1}},
         {"Read back message of checksum failed: Packet 1", "data transmission failed"}},
        {"writing end missing",
         {{"a1.last_small_packet", 2, 1, FaultAction::DropReply, 1}},
         {"Read back message of writing end failed: Packet 2", "data transmission failed"}},
        {"writing end not 0xD4",
         {{"a1.last_small_packet", 1, 1, FaultAction::CorruptByte, 1, 0, 0x01}},
         {"The back message of writing end is not 0xd4: Packet 1", "data transmission failed"}},
        {"unplugged at a header",
         {{"a1.packet_header", 2, 1, FaultAction::Vanish}},
         {"Write data message failed: Packet 2", "data transmission failed"}},
        {"unplugged at a small packet",
         {{"a1.small_packet", 3, 1, FaultAction::Vanish}},
         {"Write file data failed: Packet: 1, Small packet 3", "data transmission failed"}},
        {"unplugged at the total sum",
         {{"a1.checksum", 1, 1, FaultAction::Vanish}},
         {"Write checksum message failed", "Checksum of last step failed"}},
        {"total sum missing",
         {{"a1.checksum", 1, 1, FaultAction::DropReply}},
         {"Read checksum message failed", "Checksum of last step failed"}},
        {"unplugged at the handshake",
         {{"handshake", 1, 1, FaultAction::Vanish}},
         {"Write handshaking message failed", "Handshaking failed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case keeps queued faults, occurrence counts and an unplugged
        // instrument from reaching the next one.
        A1Bench bench(scratch);
        for (const auto& fault : c.faults)
            bench.AddFault(fault);
        EXPECT_FALSE(bench.Run(TestData(10000)));
        EXPECT_EQ(bench.ui.Texts(), c.messages);
        for (const auto& m : bench.ui.messages) {
            EXPECT_EQ(m.caption, kApplicationCaption);
            EXPECT_EQ(m.icon, MessageIcon::None);
        }
    }
}

TEST_F(A1UpdateTest, FailuresBeforeTheTransfer)
{
    A1Bench bench(scratch);
    const auto data = TestData(100);

    // Calls Update directly because Run would first create the data file. The missing file gives a
    // single message, with no stage message after it.
    EXPECT_EQ(bench.writer.Update(scratch.PathOf("absent.bin")), PartResult::FailedSendStatus);
    EXPECT_EQ(bench.ui.Texts(), std::vector<std::string>{"The data file not be exist"});

    bench.ui.messages.clear();
    EXPECT_EQ(bench.writer.Update(scratch.PathOf("")), PartResult::FailedSendStatus);  // a directory is no data file
    EXPECT_EQ(bench.ui.Texts(), std::vector<std::string>{"The data file not be exist"});

    bench.ui.messages.clear();
    bench.writer.SetConfigPath(scratch.PathOf("absent.ini"));
    EXPECT_FALSE(bench.Run(data));
    EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"Can't find Configure.ini under app directory",
                                                          "Read configure file failed"}));

    bench.ui.messages.clear();
    // Restores a readable configuration; with the absent one still set, the run would stop before
    // it tried to open the device.
    bench.Configure("512K", "0x10000", "4096");
    bench.backend.m_refuseOpen = true;
    EXPECT_FALSE(bench.Run(data));
    EXPECT_EQ(bench.ui.Texts(), (std::vector<std::string>{"Open usb device failed", "Handshaking failed"}));

    bench.ui.messages.clear();
    bench.backend.m_refuseOpen = false;
    // The empty file does exist, so the run gets past the file check and the handshake and is
    // refused when the transmission starts.
    EXPECT_FALSE(bench.Run({}));
    EXPECT_EQ(bench.ui.Texts(),
              (std::vector<std::string>{"The file size must not be zero", "data transmission failed"}));
    // The log and the progress list cover the whole test, so this shows that no step above
    // announced a packet or moved the progress.
    EXPECT_TRUE(bench.inst.LogOf("a1.packet_header").empty());
    EXPECT_TRUE(bench.ui.progress.empty());
}

} // namespace
} // namespace tavro::test
