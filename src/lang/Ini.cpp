#include "lang/Ini.h"

#include "common/RegularFile.h"

#include <istream>
#include <sstream>
#include <string_view>

namespace tavro {

namespace {

// The profile reader treats these as the blanks around names and values; CR
// is among them so that files written on Windows read the same.
bool IsProfileBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsProfileBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsProfileBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names compare without regard to ASCII case only: the bytes of other
// characters are compared as they are, like the platform reader does for
// names outside its code page's letters.
bool SameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    }
    return true;
}

// A value enclosed in a matching pair of quotes is returned without them.
std::string_view StripQuotes(std::string_view value)
{
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value.remove_prefix(1);
        value.remove_suffix(1);
    }
    return value;
}

std::string ReadValueFrom(std::istream& in, const std::string& section, const std::string& key,
                          const std::string& defaultValue)
{
    // Only the first section of a name is consulted, and in it the first line
    // that names the key, as the platform reader does with duplicates.
    enum class Where { BeforeSection, InSection };
    Where where = Where::BeforeSection;
    std::string line;
    bool firstLine = true;
    while (std::getline(in, line)) {
        std::string_view text = line;
        if (firstLine && text.starts_with("\xEF\xBB\xBF"))
            text.remove_prefix(3);  // a UTF-8 byte order mark is not part of the first line
        firstLine = false;
        text = Trim(text);
        if (text.empty() || text.front() == ';')
            continue;
        if (text.front() == '[') {
            const size_t close = text.find(']');
            if (close == std::string_view::npos)
                continue;  // not a section header; never a key of any section either
            if (where == Where::InSection)
                break;
            if (SameName(Trim(text.substr(1, close - 1)), section))
                where = Where::InSection;
            continue;
        }
        if (where != Where::InSection)
            continue;
        const size_t equals = text.find('=');
        const std::string_view name = Trim(text.substr(0, equals));
        if (!SameName(name, key))
            continue;
        if (equals == std::string_view::npos)
            return defaultValue;  // a key without '=' has no value
        return std::string(StripQuotes(Trim(text.substr(equals + 1))));
    }
    return defaultValue;
}

} // namespace

std::string CIni::ReadValue(const std::string& section, const std::string& key,
                            const std::string& defaultValue) const
{
    if (m_path.empty())
        return defaultValue;
    const RegularFileRead read = ReadRegularFile(m_path, kMaxIniFileBytes);
    if (!read.ok)
        return defaultValue;
    return ReadProfileValue(read.content, section, key, defaultValue);
}

std::string ReadProfileValue(std::string_view text, const std::string& section, const std::string& key,
                             const std::string& defaultValue)
{
    std::istringstream in{std::string(text)};
    return ReadValueFrom(in, section, key, defaultValue);
}

std::string GetLangText(const CIni& ini, const std::string& key)
{
    const std::string stored = ini.ReadValue("StringTable", key);
    std::string text;
    text.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\\' && i + 1 < stored.size() && stored[i + 1] == 'n') {
            text.push_back('\n');
            ++i;
        } else {
            text.push_back(stored[i]);
        }
    }
    return text;
}

} // namespace tavro
