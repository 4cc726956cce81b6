#pragma once
// A per-test scratch directory for the A1 programmer's configuration and data files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavro::test {

class A1ScratchDirectory {
public:
    A1ScratchDirectory()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("tavro-a1-") + info->test_suite_name() + "-" + info->name() + "-" +
                           std::to_string(::getpid());
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~A1ScratchDirectory()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    A1ScratchDirectory(const A1ScratchDirectory&) = delete;
    A1ScratchDirectory& operator=(const A1ScratchDirectory&) = delete;

    std::string Write(const std::string& name, const std::string& text) const
    {
        const auto path = m_path / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        const auto path = m_path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string PathOf(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// An A1 configuration file; an empty value leaves its key out.
inline std::string A1Config(const std::string& chipType, const std::string& chipSize, const std::string& startAddress,
                            const std::string& dataLength, const std::string& timeOver = "1000")
{
    std::string text = "[Chip Info]\nChip Name=virtual block writer\n";
    if (!chipType.empty())
        text += "Chip Type=" + chipType + "\n";
    if (!chipSize.empty())
        text += "Chip Size=" + chipSize + "\n";
    text += "[Transmission Info]\n";
    if (!startAddress.empty())
        text += "Chip Name=" + startAddress + "\n";
    if (!dataLength.empty())
        text += "Data Length=" + dataLength + "\n";
    if (!timeOver.empty())
        text += "Time Over=" + timeOver + "\n";
    return text;
}

} // namespace tavro::test
