#pragma once
// The language file: a private-profile text read with the exact rules of the
// platform's profile reader, and the display texts taken from it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavro {

// A language file or an INI configuration larger than this is not one: it is
// read as missing rather than read whole.
inline constexpr uint64_t kMaxIniFileBytes = 1024 * 1024;

class CIni {
public:
    void SetFilePath(const std::filesystem::path& path) { m_path = path; }
    const std::filesystem::path& FilePath() const { return m_path; }
    // The value of `key` in `section`, or `defaultValue` when the file, the
    // section or the key is missing, or the file is no regular file of at
    // most kMaxIniFileBytes.
    std::string ReadValue(const std::string& section, const std::string& key,
                          const std::string& defaultValue = "") const;

private:
    std::filesystem::path m_path;
};

// ReadValue's rules applied to text held in memory.
std::string ReadProfileValue(std::string_view text, const std::string& section, const std::string& key,
                             const std::string& defaultValue = "");

// Display text of a language key: [StringTable] value with every backslash-n
// turned into a line break; empty when the key or the file is missing.
std::string GetLangText(const CIni& ini, const std::string& key);

} // namespace tavro
