#pragma once
// A fresh private directory for one test, under /tmp so that socket paths in
// it stay short; removed with everything in it on destruction, also when the
// test took permissions away from it.

#include <filesystem>
#include <string>

namespace tavro::test {

// A device every system has, that reading must refuse as no regular file.
#ifdef _WIN32
inline constexpr const char* kDevicePath = "NUL";
#else
inline constexpr const char* kDevicePath = "/dev/zero";
#endif

class ScratchDir {
public:
    // `prefix` names the directory, so a leftover one tells which test made it.
    explicit ScratchDir(const std::string& prefix = "tavro-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::filesystem::path Path(const std::string& name) const { return m_path / name; }
    // Writes `content` as it is (no line-end translation) and returns the path.
    std::filesystem::path WriteFile(const std::string& name, const std::string& content) const;
    // Something in the directory that is not a regular file and that opening
    // must refuse without waiting: a named pipe on POSIX; Windows has none in
    // the file system, so there it is the NUL device, which is everywhere.
    std::filesystem::path MakeNonRegularFile(const std::string& name) const;

private:
    std::filesystem::path m_path;
};

} // namespace tavro::test
