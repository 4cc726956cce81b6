// A data file that shrinks while its part is sent: the programmer that reads
// it as it sends (A2, C1) ends the part without a status and shows nothing of
// its own, so the run ends as one that sent no status.

#include "programmers/A2TestSupport.h"
#include "programmers/C1TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavro::test {
namespace {

// Empties the data file when the run posts its progress range: after the
// file was measured, before its first byte is read.
class ShrinkingUi final : public ForwardingRunUi {
public:
    ShrinkingUi(RunUi& inner, std::string dataPath) : ForwardingRunUi(inner), m_dataPath(std::move(dataPath)) {}

    void PostProgress(uint32_t message, uint32_t wParam, int64_t lParam) override
    {
        if (message == WM_UPDATE_PROGRESS && wParam == 0)
            std::filesystem::resize_file(m_dataPath, 0);
        ForwardingRunUi::PostProgress(message, wParam, lParam);
    }

private:
    std::string m_dataPath;
};

TEST(A2DataFile, ADataFileThatShrinksEndsThePartWithoutStatusAndSendsNoPack)
{
    A2Rig rig;
    rig.Attach();
    const std::string data = rig.WriteFile("TEMP.BIN", std::string(2 * kSectorBytes, '\x5A'));
    ShrinkingUi ui(rig.ui, data);
    rig.sys.SetNotifyWnd(&ui);
    rig.sys.SetConfigPath(rig.WriteFile("TEMP.INI", rig.config.Text()));

    EXPECT_EQ(rig.sys.Update(data), PartResult::EndedWithoutStatus);
    EXPECT_TRUE(rig.ui.messages.empty()) << rig.ui.messages.front().text;
    EXPECT_EQ(rig.CountOf("a2.pack_header"), 0u);
    EXPECT_FALSE(rig.sys.Usb().IsOpen());
}

TEST_F(C1UpdateTest, ADataFileThatShrinksEndsThePartWithoutStatusAndSendsNoChunk)
{
    Rig rig;
    const std::string data = WriteFile("TEMP.BIN", RandomBytes(300));
    ShrinkingUi ui(rig.ui, data);
    rig.programmer.SetNotifyWnd(&ui);
    rig.programmer.SetConfigPath(WriteConfig(C1Text({0xFFFFFFFF}, 0x10000)));

    EXPECT_EQ(rig.programmer.Update(data), PartResult::EndedWithoutStatus);
    EXPECT_TRUE(rig.ui.messages.empty()) << rig.ui.messages.front().text;
    EXPECT_EQ(rig.Requests("c1.erase").size(), 1u);
    EXPECT_TRUE(rig.Requests("c1.chunk_header").empty());
}

} // namespace
} // namespace tavro::test
