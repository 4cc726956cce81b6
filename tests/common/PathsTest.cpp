// Path helpers: where the program finds its files and where it may write
// temporary ones.

#include "common/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace tavro {
namespace {

TEST(Paths, DirectoryOfKeepsEverythingUpToTheLastSeparator)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/tavro-update", "/usr/bin/"},
        {"/usr/bin/", "/usr/bin/"},
        {"/tavro", "/"},
        {"tavro", ""},
        {"", ""},
        {"a/b\\c", "a/"},
    };
    for (const auto& [path, directory] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GetDirectoryOf(path), directory);
    }
}

TEST(Paths, AppDirectoryHoldsTheExecutable)
{
    const std::string module = GetModuleFilePath();
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(module));
    EXPECT_EQ(GetAppDirectory(), GetDirectoryOf(module));
    EXPECT_EQ(GetAppDirectory().back(), '/');
}

TEST(Paths, TempDirectoryIsPrivateSharedByThreadsAndRemoved)
{
    RemoveTempDirectory();
    std::vector<std::string> seen(8);
    {
        std::vector<std::thread> threads;
        for (auto& slot : seen)
            threads.emplace_back([&slot] { slot = GetTempDirectory(); });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    const std::string directory = seen.front();
    ASSERT_EQ(directory.back(), '/');
    EXPECT_EQ(std::filesystem::path(directory).parent_path().parent_path(),
              std::filesystem::temp_directory_path());

    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::ofstream(directory + "TEMP.BIN") << "data";
    RemoveTempDirectory();
    EXPECT_FALSE(std::filesystem::exists(directory));

    // Asked again, a fresh directory is made rather than the removed one reused.
    const std::string again = GetTempDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(again));
    RemoveTempDirectory();
}

#if defined(__linux__)
// What a signal handler removes: the engine's files and the directories that
// runs of several instruments keep their files in.
TEST(Paths, RemovalFromASignalTakesRunDirectoriesToo)
{
    RemoveTempDirectory();
    const std::string directory = GetTempDirectory();
    std::ofstream(directory + "TEMP.INI") << "cfg";
    for (const char* run : {"1", "2"}) {
        std::filesystem::create_directory(directory + run);
        std::ofstream(directory + run + "/TEMP.BIN") << "data";
    }
    RemoveTempDirectoryFromSignal();
    EXPECT_FALSE(std::filesystem::exists(directory));
    RemoveTempDirectory();
}
#endif

} // namespace
} // namespace tavro
