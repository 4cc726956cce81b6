#include "lang/Ini.h"

#include "common/RegularFile.h"

#include <istream>
#include <limits>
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

uint32_t ParseUsbId(const std::string& text)
{
    // strtoul with base 16 on a platform whose unsigned long has 32 bits: the
    // host's strtoul would give 64-bit results, so the rules are spelled out.
    constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // "0x" is a prefix only when a digit follows; "0xg" reads as the number 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && digit(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<uint64_t>(digit(text[i]));
        if (value > kMax) {
            overflow = true;
            value = kMax;
        }
    }
    if (overflow)
        return static_cast<uint32_t>(kMax);
    const auto result = static_cast<uint32_t>(value);
    return negative ? static_cast<uint32_t>(0u - result) : result;
}

} // namespace tavro
