// Reading and checking the A2 configuration text.

#include "A2TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace tavro {
namespace {

using Numbers = std::vector<uint32_t>;

// Reads A2 configuration texts into the record and then lets CheckConfig judge it, with the
// messages captured by a recording interface. Most tests hand the text straight to the reader,
// either the complete one built by the rig's text helper or a few lines written for one rule; the
// file path is used just to show a failed open. Reading and checking are separate steps: a read
// replaces the record, and a check reports on whatever the record holds at that moment. That lets
// a test alter the record between the two.
class A2ConfigTest : public ::testing::Test, public test::A2Rig {
protected:
    void SetUp() override { sys.SetNotifyWnd(&ui); }
    void Read(const std::string& text) { sys.ReadConfigText(text); }
};

TEST_F(A2ConfigTest, ReadsEverySectionOfAFullText)
{
    // The reference is taken before the text is read, and the expectations below rely on it
    // showing the record as it stands after the read.
    const A2Config& record = sys.Config();
    // The text is produced from these fields when Text() is called, so changes must come first.
    // The other expected values are what the helper writes by default.
    config.writeMode = true;
    config.reserved = {0x0000, 0x1800};
    Read(config.Text());
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(record.m_chipType, 1u);
    EXPECT_EQ(record.m_flashModel, "S29GL064N");
    EXPECT_TRUE(record.m_writeMode);
    EXPECT_EQ(record.m_reservedSectors, (Numbers{0x0000, 0x1800}));
    EXPECT_EQ(record.m_blockSize, 0x100u);
    EXPECT_EQ(record.m_maxSectorEraseTime, 2000u);
    EXPECT_EQ(record.m_erasedData, 0xffffu);
    // Six cycles go with six addresses and six data values; CheckConfig compares these numbers at
    // the end of the test.
    EXPECT_EQ(record.m_eraseCycles, 6u);
    EXPECT_EQ(record.m_eraseAddrs, (Numbers{0x555, 0x2aa, 0x555, 0x555, 0x2aa, 0x0}));
    EXPECT_EQ(record.m_eraseData, (Numbers{0xaa, 0x55, 0x80, 0xaa, 0x55, 0x30}));
    EXPECT_EQ(record.m_programAddrs, (Numbers{0x555, 0x2aa, 0x555}));
    EXPECT_EQ(record.m_writeBufferCount, 0x1fu);
    EXPECT_EQ(record.m_writeBufferAddrs, (Numbers{0x555, 0x2aa}));
    EXPECT_EQ(record.m_programBufferData, (Numbers{0x29}));
    EXPECT_EQ(record.m_sectorAddrs, (Numbers{0x0000, 0x0800, 0x1000, 0x1800}));
    EXPECT_EQ(sys.CheckConfig(), kConfigValid);
    EXPECT_TRUE(ui.messages.empty());
}

TEST_F(A2ConfigTest, ReadingStartsFromTheDefaults)
{
    const A2Config& record = sys.Config();
    // Fills the lists and sets a block size of 0x100 first, so that the empty lists and the 4096
    // after the second read prove a reset and not merely an untouched record.
    Read(config.Text());
    Read("[Flash Modle]\nOTHER chip\n");
    // The model name ends at the first blank, so "OTHER chip" is stored as "OTHER".
    EXPECT_EQ(record.m_flashModel, "OTHER");
    EXPECT_TRUE(record.m_sectorAddrs.empty());
    EXPECT_TRUE(record.m_eraseAddrs.empty());
    EXPECT_EQ(record.m_blockSize, 4096u);
    EXPECT_EQ(record.m_writeBufferPa2, 0xffu);
    EXPECT_EQ(record.m_resetAddr, 0x3000u);
}

// The function picks the one list a case compares, so a text that should fill two lists appears
// twice, with a different selector each time.
struct GateCase {
    std::string name;
    std::string text;
    std::function<Numbers(const A2Config&)> list;
    Numbers expected;
};

TEST_F(A2ConfigTest, CycleSectionsCollectAddressesAndDataOnlyAfterTheirGateKey)
{
    // Addresses and data are collected only once the section's gate key has been seen:
    // erasecycles, programcycles, writebuffersa2 or programbuffersa2. In the write buffer section
    // writebuffercycles does not open the gate, so addr0 is dropped and addr1 kept. Line keys
    // match when they contain "addr" or "data" in either case, which is how AddrData = 7 reaches
    // both lists. The sector list has no gate, and the text after a number is ignored.
    const std::vector<GateCase> cases = {
        {"lines before erasecycles are ignored",
         "[sector erase cycle]\naddr1 = 0x555\ndata1 = 0xaa\nerasecycles = 1\naddr2 = 0x2aa\n",
         [](const A2Config& s) { return s.m_eraseAddrs; },
         {0x2aa}},
        {"an addr line between writebuffercycles and writebuffersa2 is ignored",
         "[Write Buffer Cycle]\nwritebuffercycles = 1\naddr0 = 1\nwritebuffersa2 = 0xff\naddr1 = 2\n",
         [](const A2Config& s) { return s.m_writeBufferAddrs; },
         {2}},
        {"a key containing addr counts",
         "[program cycle]\nprogramcycles = 1\nsector_addr_1 = 0x10\n",
         [](const A2Config& s) { return s.m_programAddrs; },
         {0x10}},
        {"a key containing both appends to both lists (addresses)",
         "[program buffer cycle]\nprogrambuffersa2 = 1\nAddrData = 7\n",
         [](const A2Config& s) { return s.m_programBufferAddrs; },
         {7}},
        {"a key containing both appends to both lists (data)",
         "[program buffer cycle]\nprogrambuffersa2 = 1\nAddrData = 7\n",
         [](const A2Config& s) { return s.m_programBufferData; },
         {7}},
        {"a new header closes the gate",
         "[program cycle]\nprogramcycles = 1\naddr1 = 1\n[program cycle]\naddr2 = 2\n",
         [](const A2Config& s) { return s.m_programAddrs; },
         {1}},
        {"mixed-case header selects the sector list",
         "[ Sector  Address List ]\n0x0\n0x10000  remark\n",
         [](const A2Config& s) { return s.m_sectorAddrs; },
         {0x0, 0x10000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same object reads all the texts. Two cases look at the program addresses and expect
        // one entry each, which holds because a read does not add to the lists of the previous
        // one.
        Read(c.text);
        EXPECT_EQ(c.list(sys.Config()), c.expected);
    }
}

TEST_F(A2ConfigTest, KeyedSectionsIgnoreUnknownKeysAndValueSectionsKeepTheLastValue)
{
    const A2Config& record = sys.Config();
    // "max sector erase time" with blanks is not the known key, so 300 stays. The block size
    // section takes a value under any key and keeps the later one, 16 instead of 8. The chip type
    // line has no key at all before its "=" and is still read, as hexadecimal.
    Read("[Time]\nMaxSectorEraseTime = 300\nmax sector erase time = 5\n[Block Size]\nx = 8\nx = 16\n"
         "[File Offset]\nfileoffset = 0x20\n[Write Modle]\nmode = 0\n[Chip Type]\n= 0x1A2\n");
    EXPECT_EQ(record.m_maxSectorEraseTime, 300u);
    EXPECT_EQ(record.m_blockSize, 16u);
    EXPECT_EQ(record.m_fileOffset, 0x20u);
    EXPECT_FALSE(record.m_writeMode);
    EXPECT_EQ(record.m_chipType, 0x1A2u);
}

// A case edits the text before it is read, the record after it, or neither; an unset function is
// skipped. Messages are listed in the order shown, so a warning followed by an error takes two
// entries.
struct A2CheckCase {
    std::string name;
    std::function<void(test::A2Text&)> change;  // on the text
    std::function<void(A2Config&)> patch;        // on the record after reading
    int result;
    std::vector<std::string> messages;  // as shown, with the two blanks ShowMessage adds
};

TEST_F(A2ConfigTest, ChecksRunInOrderAndStopAtTheFirstFailure)
{
    // Both helpers return their argument. They tell the reader of the table which stage a lambda
    // acts on, and they give the generic lambdas their std::function type.
    auto text = [](std::function<void(test::A2Text&)> f) { return f; };
    auto patch = [](std::function<void(A2Config&)> f) { return f; };
    // A missing flash model is a warning and lets the checks go on, so a later error adds its
    // message and decides the result. The other failures end the check. Limits are inclusive: a
    // block size of 65536 and a time of 600000 pass, 65537 and 600001 do not. 0x80000000 is
    // negative as a signed number and so fails as not above zero, while 0x7FFFFFFF fails the upper
    // limit. A sector list needs at least two addresses, each above the one before.
    const std::vector<A2CheckCase> cases = {
        {"no flash model", text([](auto& t) { t.flashModel.clear(); }), nullptr, kConfigWarning,
         {"there is nothing in Flash Modle    "}},
        {"no flash model and an error after it",
         text([](auto& t) {
             t.flashModel.clear();
             t.sectors.clear();
         }),
         nullptr, kConfigError, {"there is nothing in Flash Modle    ", "the sector address list is empty    "}},
        {"no reserved sector", text([](auto& t) { t.reserved.clear(); }), nullptr, kConfigError,
         {"there is nothing in Reserved Sector    "}},
        {"block size 65536 passes", text([](auto& t) { t.blockSize = 65536; }), nullptr, kConfigValid, {}},
        {"block size 65537", text([](auto& t) { t.blockSize = 65537; }), nullptr, kConfigError,
         {"the size of block is out of range     "}},
        {"block size 0", text([](auto& t) { t.blockSize = 0; }), nullptr, kConfigError,
         {"the size of block is out of range     "}},
        {"block size 4095", text([](auto& t) { t.blockSize = 4095; }), nullptr, kConfigError,
         {"the block size should be a even number better    "}},
        {"write-back time 0", nullptr, patch([](auto& s) { s.m_maxWriteBack = 0; }), kConfigError,
         {"the max waiting time of writing one pack must be more than zero    "}},
        {"erase time negative", text([](auto& t) { t.maxSectorEraseTime = 0x80000000; }), nullptr,
         kConfigError, {"the max waiting time of erase one sector must be more than zero    "}},
        {"erase time of 10 minutes passes", text([](auto& t) { t.maxSectorEraseTime = 600000; }), nullptr,
         kConfigValid, {}},
        {"erase time above 10 minutes", text([](auto& t) { t.maxSectorEraseTime = 0x7FFFFFFF; }), nullptr,
         kConfigError, {"maxsectorerasetime must be at most 600000 (ms, 10 minutes)    "}},
        {"write-back time above 10 minutes", nullptr, patch([](auto& s) { s.m_maxWriteBack = 600001; }),
         kConfigError, {"maxwriteback must be at most 600000 (ms, 10 minutes)    "}},
        {"erase cycles", nullptr, patch([](auto& s) { s.m_eraseData.pop_back(); }), kConfigError,
         {"the sector erase cycles not matching the number of it's addr or data     "}},
        {"program cycles", nullptr, patch([](auto& s) { s.m_programCycles = 4; }), kConfigError,
         {"the program cycles not matching the number of it's addr or data    "}},
        {"write buffer cycles", nullptr, patch([](auto& s) { s.m_writeBufferAddrs.push_back(1); }),
         kConfigError, {"the write buffer cycles not matching the number of it's addr or data    "}},
        {"program buffer cycles", nullptr, patch([](auto& s) { s.m_programBufferCycles = 0; }), kConfigError,
         {"the program buffer cycles not matching the number of it's addr or data number    "}},
        {"no sector address", text([](auto& t) { t.sectors.clear(); }), nullptr, kConfigError,
         {"the sector address list is empty    "}},
        {"a single sector address", text([](auto& t) { t.sectors = {0x0}; }), nullptr, kConfigError,
         {std::string(kA2SectorListUnordered) + "  "}},
        {"a repeated sector address", text([](auto& t) { t.sectors = {0x0, 0x800, 0x800}; }), nullptr,
         kConfigError, {std::string(kA2SectorListUnordered) + "  "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui.messages.clear();
        // Starts from a text that passes, so the case's own change is the only reason for a
        // failure.
        test::A2Text t;
        if (c.change)
            c.change(t);
        Read(t.Text());
        // Works on a copy and stores it back. It has to follow the read, which would overwrite the
        // patched values.
        if (c.patch) {
            A2Config patched = sys.Config();
            c.patch(patched);
            sys.SetConfig(patched);
        }
        EXPECT_EQ(sys.CheckConfig(), c.result);
        EXPECT_EQ(ui.Texts(), c.messages);
        if (!ui.messages.empty()) {
            // Looks at the last message, because in a case with two the first is still a warning
            // while the result is an error.
            EXPECT_EQ(ui.messages.back().caption, c.result == kConfigWarning ? "Warning" : "Error");
        }
    }
}

TEST_F(A2ConfigTest, TheDefaultsFailTheEraseCycleCheck)
{
    // Supplies just the two sections whose absence would be reported earlier. The default block
    // size and times pass, so the first complaint is that the default erase cycle count does not
    // agree with its lists.
    Read("[flash modle]\nX\n[reserved sector]\n0\n");
    EXPECT_EQ(sys.CheckConfig(), kConfigError);
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{
                              "the sector erase cycles not matching the number of it's addr or data     "});
}

TEST_F(A2ConfigTest, ShowMessageChoosesCaptionAndIconByType)
{
    struct Case {
        int type;
        const char* caption;
        MessageIcon icon;
    };
    // Caption and icon are chosen separately: type 1 says "Error" but carries the information
    // icon.
    const std::vector<Case> cases = {{0, "Error", MessageIcon::Error},
                                     {1, "Error", MessageIcon::Information},
                                     {2, "Warning", MessageIcon::Information},
                                     {3, "Information", MessageIcon::Information},
                                     {4, "Question", MessageIcon::Question}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        ui.messages.clear();
        sys.ShowMessage("text", static_cast<MessageKind>(c.type));
        ASSERT_EQ(ui.messages.size(), 1u);
        EXPECT_EQ(ui.messages[0].text, "text  ");
        EXPECT_EQ(ui.messages[0].caption, c.caption);
        EXPECT_EQ(ui.messages[0].icon, c.icon);
    }
    // Removes the message left by the last row, so the list stays empty only if both numbers
    // outside 0 to 4 are ignored.
    ui.messages.clear();
    sys.ShowMessage("text", static_cast<MessageKind>(5));
    sys.ShowMessage("text", static_cast<MessageKind>(-1));
    EXPECT_TRUE(ui.messages.empty());
    sys.SetNotifyWnd(nullptr);
    sys.ShowMessage("text", MessageKind::Error);  // no interface: nothing to show, and no crash
}

TEST_F(A2ConfigTest, AFileThatCannotBeOpenedKeepsTheConfiguration)
{
    const A2Config& record = sys.Config();
    // Gives the record four sector addresses to lose. A read of a text starts by restoring the
    // defaults, but a file that cannot be opened must fail before that happens.
    Read(config.Text());
    EXPECT_FALSE(sys.ReadConfigFile((dir / "missing.ini").string()));
    EXPECT_EQ(ui.Texts(), std::vector<std::string>{"can't open the configure file A2.ini "});
    EXPECT_EQ(record.m_sectorAddrs.size(), 4u);
}

} // namespace
} // namespace tavro
