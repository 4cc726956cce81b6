// The screen of several runs at once: each run's line is redrawn where it
// stands, messages go above the lines, and a run's closing text is never
// taken for its failure.

#include "cli/RunBoard.h"

#include "common/Clock.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace tavro {
namespace {

// What a terminal shows after `bytes`: carriage return, line feed, cursor up
// and down (ESC [ n A / B), erase to the end of the line (ESC [ K) and of the
// screen (ESC [ J). Enough of a terminal to tell a line drawn in the wrong
// place.
std::vector<std::string> Screen(const std::string& bytes)
{
    std::vector<std::string> rows(1);
    size_t row = 0, column = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            if (++row == rows.size())
                rows.emplace_back();
            column = 0;
        } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            size_t end = i + 2;
            while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
                ++end;
            const size_t n = end > i + 2 ? std::stoul(bytes.substr(i + 2, end - i - 2)) : 1;
            switch (bytes[end]) {
            case 'A': row = row >= n ? row - n : 0; break;
            case 'B': row = std::min(row + n, rows.size() - 1); break;
            case 'K': rows[row].resize(std::min(rows[row].size(), column)); break;
            case 'J':
                rows[row].resize(std::min(rows[row].size(), column));
                rows.resize(row + 1);
                break;
            default: ADD_FAILURE() << "unexpected control " << bytes[end];
            }
            i = end;
        } else {
            if (rows[row].size() <= column)
                rows[row].resize(column + 1, ' ');
            rows[row][column++] = c;
        }
    }
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    return rows;
}

TEST(RunBoard, RedrawsEachRunsLineInPlaceWithMessagesAbove)
{
    std::ostringstream out;
    RunBoardOptions options;
    options.terminal = true;
    RunBoard board(out, {"SIM0001", "SIM0002", "SIM0003"}, options);
    board.Print("Package X 1, 1 part(s)");
    board.SetLine(1, "SIM0002  part 1/1 A2  0 %");
    board.SetLine(0, "SIM0001  part 1/1 A2  10 %");
    board.SetLine(2, "SIM0003  part 1/1 A2  a much longer line than the one it replaces");
    board.SetLine(2, "SIM0003  part 1/1 A2  5 %");
    board.Print("SIM0002  Error: refused\n  twice");
    board.SetLine(1, "SIM0002  failed");
    board.Finish();
    board.Print("serial   outcome");

    const std::vector<std::string> expected = {
        "Package X 1, 1 part(s)",
        "SIM0002  Error: refused",
        "  twice",
        "SIM0001  part 1/1 A2  10 %",
        "SIM0002  failed",
        "SIM0003  part 1/1 A2  5 %",
        "serial   outcome",
    };
    EXPECT_EQ(Screen(out.str()), expected) << out.str();
}

TEST(RunBoard, PlainOutputPrintsEveryLineAndJsonCarriesTheSerialAndPort)
{
    std::ostringstream plain;
    RunBoard board(plain, {"SIM0001", "SIM0002"}, {});
    board.SetLine(1, "SIM0002  part 1/1 A1  0 %");
    board.Print("SIM0001  Error: refused");
    EXPECT_EQ(plain.str(), "SIM0002  part 1/1 A1  0 %\nSIM0001  Error: refused\n");
    EXPECT_EQ(plain.str().find('\033'), std::string::npos);

    std::ostringstream json;
    RunBoardOptions options;
    options.json = true;
    options.ports = {"1-2.1", "1-2.2"};
    RunBoard jsonBoard(json, {"SIM0001", "SIM0002"}, options);
    VirtualClock clock;
    BoardRunUi ui(jsonBoard, 1, {100}, clock, false);
    ui.PartStarting(0, 1, "A1", 100);
    ui.ShowMessage({"refused", "Error", MessageIcon::Error, MessageRole::Problem});
    EXPECT_EQ(json.str(),
              "{\"type\":\"part\",\"serial\":\"SIM0002\",\"port\":\"1-2.2\",\"part\":1,\"parts\":1,\"family\":\"A1\","
              "\"bytesTotal\":100}\n"
              "{\"type\":\"message\",\"serial\":\"SIM0002\",\"port\":\"1-2.2\",\"caption\":\"Error\",\"icon\":\"error\","
              "\"role\":\"problem\",\"text\":\"refused\"}\n");
}

// With several at once nobody can be asked: --yes answers Yes, else No.
TEST(BoardRunUi, NeverAsks)
{
    std::ostringstream out;
    RunBoard board(out, {"SIM0001"}, {});
    VirtualClock clock;
    BoardRunUi no(board, 0, {}, clock, false);
    EXPECT_FALSE(no.AskYesNo("Continue?", "Question", MessageIcon::Question));
    BoardRunUi yes(board, 0, {}, clock, true);
    EXPECT_TRUE(yes.AskYesNo("Continue?", "Question", MessageIcon::Question));
    EXPECT_EQ(out.str(),
              "SIM0001  Question: Continue?\n  answered No (several instruments at once; --yes answers Yes)\n"
              "SIM0001  Question: Continue?\n  answered Yes (--yes)\n");
}

// Runs report from threads of their own; each line stays whole.
TEST(RunBoard, LinesOfSeveralThreadsStayWhole)
{
    std::ostringstream out;
    RunBoard board(out, {"A", "B", "C", "D"}, {});
    std::vector<std::thread> threads;
    for (size_t slot = 0; slot < 4; ++slot)
        threads.emplace_back([&board, slot] {
            for (int i = 0; i < 200; ++i)
                board.SetLine(slot, board.Label(slot) + std::string(40, 'x'));
        });
    for (std::thread& thread : threads)
        thread.join();
    std::istringstream lines(out.str());
    size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        EXPECT_EQ(line.size(), 41u) << line;
    EXPECT_EQ(count, 800u);
}

} // namespace
} // namespace tavro
