/*
 * Turns configuration text into calls on a ConfigSections object, and number text into 32-bit
 * values. ReadChipConfig opens the file, resets the sections and hands the stream to
 * ReadChipConfigLines, which cleans each line, remembers the current section and splits content
 * lines the way KindOf asks before passing them to OnLine. Number text is converted only when a
 * caller uses ParseNumber, which picks the hexadecimal or decimal helper. Problems gather as text
 * in ConfigDiagnostics, and ShowConfigMessages displays them separately.
 */
#include "programmers/ConfigSyntax.h"

#include <fstream>
#include <istream>
#include <stdexcept>

namespace tavro {

namespace {

// CR belongs here because the file is opened in binary mode and getline removes only the LF, so a
// line ending in CR LF still carries its CR.
constexpr std::string_view kWhite = " \t\n\v\f\r";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }

// Unsigned conversion that saturates at 0xFFFFFFFF, as the C library's
// strtoul does with a 32-bit unsigned long.
uint32_t Accumulate(std::string_view digits, uint32_t base, bool* saturated = nullptr)
{
    // Before each step the value is at most 0xFFFFFFFF, so one multiplication by 16 plus a digit
    // cannot overflow 64 bits and checking after the step is enough.
    uint64_t value = 0;
    for (char c : digits) {
        // Letters are taken as 'A' to 'F' only; callers must have folded the text to upper case
        // and checked its digits.
        const uint32_t digit = IsDigit(c) ? static_cast<uint32_t>(c - '0') : static_cast<uint32_t>(c - 'A' + 10);
        value = value * base + digit;
        if (value > 0xFFFFFFFFull) {
            if (saturated)
                *saturated = true;
            return 0xFFFFFFFFu;
        }
    }
    return static_cast<uint32_t>(value);
}

uint32_t ParseHex(std::string_view text, ConfigDiagnostics* diagnostics)
{
    // Prefix and suffix are removed independently, so "0X1FH" becomes "1F" and gives 31. A bare
    // "0X" leaves nothing and gives 0 without a message.
    if (text.starts_with("0X"))
        text.remove_prefix(2);
    if (text.ends_with('H'))
        text.remove_suffix(1);
    for (char c : text) {
        if (!IsHexDigit(c)) {
            if (diagnostics)
                diagnostics->push_back(kInvalidHex + std::string(text));
            return 0;
        }
    }
    return Accumulate(text, 16);
}

uint32_t ParseDecimal(std::string_view text, ConfigDiagnostics* diagnostics)
{
    // A dot or minus passes anywhere, but conversion stops at the first one after the sign: "1-2"
    // gives 1 and ".5" gives 0.
    for (char c : text) {
        if (!IsDigit(c) && c != '.' && c != '-') {
            if (diagnostics)
                diagnostics->push_back(kInvalidDecimal + std::string(text));
            return 0;
        }
    }
    bool negative = false;
    if (text.starts_with('-')) {
        negative = true;
        text.remove_prefix(1);
    }
    size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits]))
        ++digits;
    bool saturated = false;
    // The flag tells a clipped value from a genuine 4294967295: "-4294967295" wraps to 1, while
    // "-4294967296" stays 0xFFFFFFFF.
    const uint32_t value = Accumulate(text.substr(0, digits), 10, &saturated);
    if (saturated)
        return value;  // a magnitude beyond 32 bits stays saturated whatever its sign
    return negative ? static_cast<uint32_t>(0u - value) : value;
}

// The value text of a value or keyed line: after the first "=", trimmed at its
// start and cut before its first blank.
std::string ValueAfterEquals(std::string_view line, size_t equals)
{
    // "a = 0x10 note" gives "0x10" and "a=b=c" gives "b=c". Searching for a blank alone also ends
    // the value at a tab, since CollapseBlanks has already turned tabs into blanks.
    std::string_view value = line.substr(equals + 1);
    const size_t start = value.find_first_not_of(kWhite);
    value = start == std::string_view::npos ? std::string_view{} : value.substr(start);
    return std::string(value.substr(0, value.find(' ')));
}

} // namespace

std::string_view TrimWhite(std::string_view text)
{
    const size_t first = text.find_first_not_of(kWhite);
    if (first == std::string_view::npos)
        return {};
    // Needs no npos check: the search above has already found a character that is not white.
    const size_t last = text.find_last_not_of(kWhite);
    return text.substr(first, last - first + 1);
}

std::string ToLowerAscii(std::string_view text)
{
    // Only A to Z change, whatever the locale; other bytes, such as those of UTF-8 text, pass
    // through untouched.
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ToUpperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

void CollapseBlanks(std::string& line)
{
    // This view points into the line itself, so the result is built in a separate string and
    // assigned only at the end.
    const std::string_view trimmed = TrimWhite(line);
    std::string out;
    out.reserve(trimmed.size());
    bool inRun = false;
    for (char c : trimmed) {
        if (c == ' ' || c == '\t') {
            if (!inRun)
                out.push_back(' ');
            inRun = true;
        } else {
            out.push_back(c);
            inRun = false;
        }
    }
    line = std::move(out);
}

uint32_t ParseNumber(const std::string& text, ConfigDiagnostics* diagnostics)
{
    // Folding comes first because the prefix test, the suffix test and ParseHex know upper case
    // only. "10h" is 16, but "1F" without a marker goes to the decimal helper, which rejects it.
    const std::string upper = ToUpperAscii(TrimWhite(text));
    if (upper.starts_with("0X") || upper.ends_with('H'))
        return ParseHex(upper, diagnostics);
    return ParseDecimal(upper, diagnostics);
}

void ShowConfigMessages(RunUi* ui, const ConfigDiagnostics& diagnostics)
{
    if (!ui)
        return;
    for (const std::string& text : diagnostics)
        ui->ShowMessage({text, kApplicationCaption, MessageIcon::None, MessageRole::Problem});
}

void ReadChipConfigLines(std::istream& in, ConfigSections& sections, ConfigDiagnostics& diagnostics)
{
    // Stays empty until the first header, so KindOf is asked about an empty name for lines before
    // it.
    std::string section;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string line = raw;
        CollapseBlanks(line);  // which leaves the line trimmed as well
        if (line.empty() || line.starts_with("//") || line.starts_with(';'))
            continue;

        if (line.front() == '[') {
            const size_t close = line.find(']');
            if (close == std::string::npos) {
                diagnostics.push_back(kMissingBracket + line);
                return;
            }
            // "[ Chip ] note" gives "chip"; whatever follows the bracket is dropped.
            section = ToLowerAscii(TrimWhite(std::string_view(line).substr(1, close - 1)));
            sections.OnHeader(section);
            continue;
        }

        // Asked before the line is split, so lines of an ignored section need no "=" and cannot
        // end the reading.
        const std::optional<LineKind> kind = sections.KindOf(section);
        if (!kind)
            continue;  // before any header, or a section this reader does not know
        ContentLine content{section, line, {}, {}};
        if (*kind == LineKind::Item) {
            // Without a blank, find gives npos and the whole line becomes the item.
            content.value = line.substr(0, line.find(' '));
        } else {
            const size_t equals = line.find('=');
            if (equals == std::string::npos) {
                diagnostics.push_back(kMissingEquals + line);
                return;
            }
            if (*kind == LineKind::Keyed) {
                const std::string_view key = std::string_view(line).substr(0, equals);
                // For a line such as "=5" the search gives npos, and npos + 1 wraps to 0, leaving
                // an empty key.
                content.key = ToLowerAscii(key.substr(0, key.find_last_not_of(kWhite) + 1));
            }
            content.value = ValueAfterEquals(line, equals);
        }
        sections.OnLine(content, diagnostics);
    }
    // An ordinary end of file sets only the eof and fail bits; bad marks a real read error.
    if (in.bad())
        throw std::runtime_error("the chip configuration file could not be read");
}

bool ReadChipConfig(const std::filesystem::path& path, ConfigSections& sections, ConfigDiagnostics& diagnostics)
{
    std::error_code ignored;
    std::ifstream in;
    // Some platforms let a directory be opened as a stream and fail only on reading, so it is
    // ruled out here and reported as a failed open.
    if (!std::filesystem::is_directory(path, ignored))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        diagnostics.push_back(kConfigOpenFailed);
        return false;
    }
    // Reset waits for a successful open, so a file that cannot be opened leaves the sections as
    // they were.
    sections.Reset();
    ReadChipConfigLines(in, sections, diagnostics);
    return true;
}

} // namespace tavro
