// Path helpers: where the program finds its files and where it may write
// temporary ones.

#include "common/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "common/NativeFile.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

namespace tavro {
namespace {

// Checks how a path is cut to its directory, then follows the program's temporary directory from
// creation to removal. GetTempDirectory makes the directory when there is none and gives the same
// path to later callers until RemoveTempDirectory takes it away. That state belongs to the whole
// process, so the tests that use it remove the directory first, to start from a new one, and again
// at the end.
TEST(Paths, DirectoryOfKeepsEverythingUpToTheLastSeparator)
{
    // The separator stays in the result, so a file name can be appended as it is; a bare name
    // gives an empty string. Outside Windows a backslash is an ordinary character of a name, so
    // "a/b\c" is cut after "a/".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/usr/bin/tavro-update", "/usr/bin/"},
        {"/usr/bin/", "/usr/bin/"},
        {"/tavro", "/"},
        {"tavro", ""},
        {"", ""},
#ifdef _WIN32
        // Both separate on Windows, and a drive's root is a directory.
        {"a/b\\c", "a/b\\"},
        {"C:\\Program Files\\tavro\\tavro-update-cli.exe", "C:\\Program Files\\tavro\\"},
        {"C:\\tavro.exe", "C:\\"},
        {"C:/x\\y/z", "C:/x\\y/"},
#else
        {"a/b\\c", "a/"},
#endif
    };
    for (const auto& [path, directory] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(GetDirectoryOf(path), directory);
    }
}

TEST(Paths, AppDirectoryHoldsTheExecutable)
{
    const std::string module = GetModuleFilePath();
    // Stops on an empty path: its directory would be empty too, and back() below needs at least
    // one character.
    ASSERT_FALSE(module.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(module));
    EXPECT_EQ(GetAppDirectory(), GetDirectoryOf(module));
    EXPECT_EQ(GetAppDirectory().back(), native::kSeparator);
}

#ifdef _WIN32
// Wine's ntdll exports wine_get_version and the one of Windows does not, so finding the symbol
// tells them apart.
bool UnderWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// An access list of its own, not inherited, with one entry: the current user.
void ExpectOnlyTheUserMayEnter(const std::string& directory)
{
    const std::filesystem::path path = native::PathFromUtf8(directory);
    ASSERT_TRUE(std::filesystem::is_directory(path));
    // Points into the block that descriptor receives, so it is valid only until the LocalFree at
    // the end and is not freed itself.
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &acl,
                                    nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    // The protected flag keeps inheritable entries of the parent directory out of this list.
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    // A missing list is not an empty one: it admits everybody, so it is ruled out before the
    // entries are counted.
    ASSERT_NE(acl, nullptr);
    ASSERT_EQ(acl->AceCount, 1);
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(acl, 0, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);

    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Larger than a TOKEN_USER because the SID it points to is stored in the same buffer; a SID
    // takes at most 68 bytes.
    unsigned char user[256];
    DWORD size = sizeof user;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
    CloseHandle(token);
    // SidStart is the first part of a SID embedded in the entry, so its address is the address of
    // the SID.
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), reinterpret_cast<TOKEN_USER*>(user)->User.Sid));
    LocalFree(descriptor);
}
#else
void ExpectOnlyTheUserMayEnter(const std::string& directory)
{
    struct stat info {};
    ASSERT_EQ(stat(directory.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type: a mode of 040700 becomes 0700, all rights for the owner and
    // none for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}
#endif

TEST(Paths, TempDirectoryAdmitsTheCurrentUserAlone)
{
#ifdef _WIN32
    if (UnderWine())
        GTEST_SKIP() << "Wine makes up a directory's access list from its Unix mode instead of keeping it";
#endif
    RemoveTempDirectory();
    ExpectOnlyTheUserMayEnter(GetTempDirectory());
    RemoveTempDirectory();
}

TEST(Paths, TempDirectoryIsPrivateSharedByThreadsAndRemoved)
{
    RemoveTempDirectory();
    std::vector<std::string> seen(8);
    {
        std::vector<std::thread> threads;
        // Each thread writes a string of its own in a vector that no longer grows, so the slots
        // need no lock.
        for (auto& slot : seen)
            threads.emplace_back([&slot] { slot = GetTempDirectory(); });
        for (auto& thread : threads)
            thread.join();
    }
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    const std::string directory = seen.front();
    ASSERT_EQ(directory.back(), native::kSeparator);
    // The trailing separator counts as an empty last name: the first parent_path drops only that,
    // the second the directory's own name. Appending "" on the other side evens out whether the
    // system's path ends in a separator.
    EXPECT_EQ(std::filesystem::path(directory).parent_path().parent_path(),
              (std::filesystem::temp_directory_path() / "").parent_path());

    // The unnamed stream closes at the end of this statement, before the removal, which then meets
    // a directory that is not empty.
    std::ofstream(native::PathFromUtf8(directory + "TEMP.BIN")) << "data";
    RemoveTempDirectory();
    EXPECT_FALSE(std::filesystem::exists(directory));

    // Asked again, a fresh directory is made rather than the removed one reused.
    const std::string again = GetTempDirectory();
    EXPECT_TRUE(std::filesystem::is_directory(again));
    RemoveTempDirectory();
}

#if defined(__linux__) || defined(_WIN32)
// What a signal handler (a console control handler on Windows) removes: the engine's files and the directories that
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
