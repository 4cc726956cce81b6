// Fault plans as tavro-sim reads them from its command line, and the dump it
// leaves for end-to-end tests.

#include "sim/Dump.h"
#include "sim/FaultSpec.h"
#include "protocol/BootFirmware.h"
#include "support/Files.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

namespace tavro::sim {
namespace {

// Each text is parsed and compared field by field with a Fault written out by hand. Occurrences
// count from 1 and turn into first and count: "2-4" gives first 2 and count 3, while "1+" and "*"
// both give first 1 and count 0, a range without an end.
TEST(FaultSpec, ParsesEveryAction)
{
    struct Case {
        const char* text;
        Fault expected;
    };
    // "refuse" has no action of its own: it is a CorruptByte on byte 0 of the reply. XOR with this
    // mask turns kAccepted into kRefused, since a ^ (a ^ b) is b.
    const uint8_t refuseMask = boot::kAccepted ^ boot::kRefused;
    const std::vector<Case> cases = {
        {"handshake:1:drop", {"handshake", 1, 1, FaultAction::DropReply}},
        {"a2.pack_data:3:drop@1", {"a2.pack_data", 3, 1, FaultAction::DropReply, 1}},
        {"status:2-4:delay=0x5DC", {"status", 2, 3, FaultAction::DelayReply, 0, 0, 0xFF, 1500}},
        {"c1.checksum:1+:corrupt=9^0x01", {"c1.checksum", 1, 0, FaultAction::CorruptByte, 0, 9, 0x01}},
        {"a1.header:*:corrupt=3@0", {"a1.header", 1, 0, FaultAction::CorruptByte, 0, 3, 0xFF}},
        {"handshake:1-2:refuse", {"handshake", 1, 2, FaultAction::CorruptByte, 0, 0, refuseMask}},
        {"c1.erase:1:vanish", {"c1.erase", 1, 1, FaultAction::Vanish}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto fault = ParseFault(c.text, &error);
        ASSERT_TRUE(fault) << error;
        EXPECT_EQ(fault->kind, c.expected.kind);
        EXPECT_EQ(fault->first, c.expected.first);
        EXPECT_EQ(fault->count, c.expected.count);
        EXPECT_EQ(fault->action, c.expected.action);
        EXPECT_EQ(fault->replyIndex, c.expected.replyIndex);
        // Byte index and mask matter only to a corrupt fault, and the delay only to a delay fault,
        // so the other actions leave them unchecked. A corrupt fault without "^" gets the mask
        // 0xFF, as "corrupt=3@0" shows.
        if (c.expected.action == FaultAction::CorruptByte) {
            EXPECT_EQ(fault->byteIndex, c.expected.byteIndex);
            EXPECT_EQ(fault->xorMask, c.expected.xorMask);
        }
        if (c.expected.action == FaultAction::DelayReply) {
            EXPECT_EQ(fault->delayMs, c.expected.delayMs);
        }
    }
}

TEST(FaultSpec, RejectsMalformedTextWithAReason)
{
    // Among the refused values, "0" fails because occurrences start at 1, "3-2" because the range
    // runs backwards, "^0" because such a mask would change nothing, and "^0x100" because it does
    // not fit in a byte.
    for (const char* text : {"", "handshake", "handshake:1", ":1:drop", "handshake:0:drop", "handshake:3-2:drop",
                             "handshake:x:drop", "handshake:1:explode", "handshake:1:delay", "handshake:1:delay=-5",
                             "handshake:1:corrupt=1^0", "handshake:1:corrupt=1^0x100", "handshake:1:drop@x",
                             "handshake:1:drop=3", "handshake:-1:drop"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParseFault(text, &error));
        EXPECT_NE(error.find(text), std::string::npos);
    }
}

// Four bytes of flash keep the expected image short enough to spell out, and the name becomes the
// image's file name, A1.bin. The flash is public so that the test can program it directly.
class NamedFirmware final : public Firmware {
public:
    std::string Name() const override { return "A1"; }
    Handled Handle(std::span<const uint8_t>, uint64_t) override { return {"a1.thing", {}}; }
    const FlashMemory& Flash() const override { return m_flash; }
    FlashMemory m_flash{4};
};

TEST(Dump, WritesFlashImagesRequestLogAndStatuses)
{
    Instrument instrument{{}};
    auto firmware = std::make_unique<NamedFirmware>();
    // This has to come before AddFirmware, as the move leaves `firmware` null.
    firmware->m_flash.Program(1, std::vector<uint8_t>{0x12});
    instrument.AddFirmware(std::move(firmware), {0xA1});
    // Builds a single host report by hand: tag, low byte of the total length, then the payload
    // from byte 9. The rest stays zero, which makes the offset 0, so the message must fit into one
    // report.
    auto send = [&](std::vector<uint8_t> message, uint64_t now) {
        Report r{};
        r[0] = 0x51;
        r[1] = static_cast<uint8_t>(message.size());
        std::copy(message.begin(), message.end(), r.begin() + 9);
        instrument.HostReport(r, now);
    };
    send({boot::kHandshake, boot::kEntryCode[0], boot::kEntryCode[1], 0xA1}, 5);
    send({boot::kStatus, boot::kRunFailed, 0, 0}, 12);

    const test::ScratchDir scratch{"tavro-dump"};
    const auto directory = scratch.Path();
    std::string error;
    // The test does not create "nested"; the dump has to.
    ASSERT_TRUE(DumpInstrument(instrument, directory / "nested", &error)) << error;
    EXPECT_EQ(test::ReadText(directory / "nested" / "A1.bin"), std::string("\xFF\x12\xFF\xFF", 4));
    // A log line holds the request's time, its kind and its bytes in hex. The second byte of the
    // status request, 01, is what statuses.txt repeats.
    EXPECT_EQ(test::ReadText(directory / "nested" / "requests.log"), "5 handshake 015AA5A1\n12 status 09010000\n");
    EXPECT_EQ(test::ReadText(directory / "nested" / "statuses.txt"), "01\n");
}

} // namespace
} // namespace tavro::sim
