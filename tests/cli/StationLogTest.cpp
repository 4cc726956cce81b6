// The station's record: a line per finished update that a quality department
// reads back, so each line must be whole JSON, however many stations append
// to one file at once.

#include "cli/Commands.h"
#include "cli/StationLog.h"
#include "package/FileDigest.h"
#include "support/Files.h"
#include "support/Process.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

namespace tavro {
namespace {

using namespace std::chrono;

// Builds the sample record the log tests share: a run that failed in part 2 of 3, with a quote in
// the serial number, backslashes in the path and a line feed in the message, so that one record
// exercises the escaping. The tests compare its line exactly, append changed copies from two
// threads at once and try a log that cannot be opened. The last test checks the file digest on its
// own.
StationRecord FailedRecord()
{
    StationRecord r;
    r.started = system_clock::time_point(milliseconds(1797440645123));  // 2026-12-16T17:04:05.123Z
    r.ended = r.started + milliseconds(10400);
    r.port = "1-2.3";
    r.serial = "SIM\"0001";
    r.packagePath = "C:\\packages\\TV-300_2.07.DAT";
    r.packageSha256 = std::string(64, 'a');
    r.model = "TV-300";
    r.version = "2.07";
    r.run = {FlashResult::Failed, {2, 3, "A2"}, "Erase failed.\nSector 4", 10400};
    return r;
}

TEST(StationLog, ALineIsOneWholeJsonObject)
{
    const std::string line = StationLogLine(FailedRecord());
    EXPECT_EQ(line,
              "{\"started\":\"2026-12-16T17:04:05.123Z\",\"ended\":\"2026-12-16T17:04:15.523Z\",\"port\":\"1-2.3\","
              "\"serial\":\"SIM\\\"0001\",\"package\":{\"path\":\"C:\\\\packages\\\\TV-300_2.07.DAT\",\"sha256\":\"" +
                  std::string(64, 'a') +
                  "\",\"model\":\"TV-300\",\"version\":\"2.07\"},\"result\":\"failed\",\"part\":2,\"parts\":3,"
                  "\"family\":\"A2\",\"message\":\"Erase failed.\\u000ASector 4\",\"program\":\"tavro-update-cli " +
                  std::string(TAVRO_VERSION) + "\"}\n");
    // Only the result changes; the part and the message stay filled in. So the part is left out
    // because of the result, not because it is empty.
    StationRecord succeeded = FailedRecord();
    succeeded.run.result = FlashResult::Succeeded;
    EXPECT_EQ(StationLogLine(succeeded).find("\"part\""), std::string::npos);
}

// Two stations sharing one file, each appending through its own descriptor:
// every line arrives whole, none is lost.
TEST(StationLog, StationsSharingAFileLoseNoLine)
{
    // Windows appends through an append-only handle in one piece; Wine moves to the end and writes.
    if (test::RunningUnderWine())
        GTEST_SKIP() << "Wine does not append in one piece across handles";
    const test::ScratchDir dir("tavro-station-log");
    const std::string path = dir.Path("updates.jsonl").string();
    constexpr int kStations = 2, kLines = 200;
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&path, s] {
            // Each thread opens the file for itself; one shared StationLog would not test appends
            // across handles.
            StationLog log(path);
            StationRecord record = FailedRecord();
            record.port = "port-" + std::to_string(s);
            for (int i = 0; i < kLines; ++i) {
                record.serial = std::to_string(i);
                std::string problem;
                // A failed ASSERT leaves only this thread's lambda; the other station keeps
                // appending.
                ASSERT_TRUE(log.Append(record, &problem)) << problem;
            }
        });
    for (std::thread& station : stations)
        station.join();

    std::istringstream lines(test::ReadText(path));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // This check comes first because it proves the line has at least 11 characters; on a
        // shorter one, size() - 2 below could wrap around.
        ASSERT_EQ(line.rfind("{\"started\":", 0), 0u) << line;
        ASSERT_EQ(line.substr(line.size() - 2), "\"}") << line;
    }
    // Catches a line that was overwritten whole, which the checks of each line cannot see: 2
    // stations times 200 lines make 400.
    EXPECT_EQ(count, kStations * kLines);
}

TEST(StationLog, AFileThatCannotBeOpenedIsAUsageError)
{
    const test::ScratchDir dir("tavro-station-log");
    try {
        // The missing parent directory makes the opening fail, and the constructor must report
        // that by throwing, before any record is appended.
        StationLog log((dir.Path() / "no-such-dir" / "log.jsonl").string());
        FAIL() << "opened";
    } catch (const CommandFailure& failure) {
        EXPECT_EQ(failure.ExitCode(), kExitUsage);
        EXPECT_NE(std::string(failure.what()).find("Cannot open the log"), std::string::npos);
    }
}

TEST(FileDigest, Sha256AsSha256sumPrintsIt)
{
    const test::ScratchDir dir("tavro-digest");
    EXPECT_EQ(FileSha256(dir.WriteFile("abc", "abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // An empty file still has a digest; only a file that cannot be read gives none, with the
    // reason naming it.
    EXPECT_EQ(FileSha256(dir.WriteFile("empty", "")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string problem;
    EXPECT_FALSE(FileSha256(dir.Path("missing"), &problem));
    EXPECT_NE(problem.find("missing"), std::string::npos);
}

} // namespace
} // namespace tavro
