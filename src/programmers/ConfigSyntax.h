#pragma once
// The text syntax shared by the chip configuration files of the A2 and C1
// programmers: bracketed sections, comments at line start, and three kinds of
// content line. The readers walk the text themselves instead of using an INI
// library, because the format's details (the first "=" only, the value cut at
// the first blank, names folded to lower case but the flash model kept as
// written) are part of what the packages rely on.

#include "common/RunUi.h"

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavro {

// What a programmer's configuration check found: valid, a warning the user
// may go on after (A2's missing model name), or an error. Either was shown.
enum ConfigResult : int { kConfigValid = 0, kConfigWarning = 1, kConfigError = 2 };

// Shown when the file cannot be opened; both readers use this very text.
inline constexpr const char* kConfigOpenFailed = "can't open the configure file A2.ini ";
inline constexpr const char* kMissingBracket = "can't find the symbol of ] in ";
inline constexpr const char* kMissingEquals = "can't find the symbol of = in ";
inline constexpr const char* kInvalidHex = "invalid hex expression: ";
inline constexpr const char* kInvalidDecimal = "invalid decimal expression: ";

// White space as the format trims it: blank, tab, LF, VT, FF, CR.
std::string_view TrimWhite(std::string_view text);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);

// Trims the line and turns every run of blanks and tabs into one blank.
void CollapseBlanks(std::string& line);

// What the readers have to say about a text, in order: each message is shown
// in the framework's message box (ShowConfigMessages) by whoever runs the
// reader, so reading itself needs no user interface.
using ConfigDiagnostics = std::vector<std::string>;

// "0x1F", "1FH", "0X1FH" are hexadecimal, anything else decimal ("12.7" is 12,
// "-1" is 0xFFFFFFFF). Invalid text adds a message to `diagnostics` (when
// given) and gives 0; a value beyond 32 bits gives 0xFFFFFFFF.
uint32_t ParseNumber(const std::string& text, ConfigDiagnostics* diagnostics);

enum class LineKind {
    Value,  // "anything = number": one number per section
    Keyed,  // "key = number": several named values
    Item,   // "entry remark": one list entry or text per line, no "=" needed
};

// One content line, split as its section's kind says.
struct ContentLine {
    std::string section;  // lower case
    std::string text;     // the cleaned line
    std::string key;      // keyed lines: before the first "=", lower case, trimmed
    std::string value;    // value and keyed lines: the value text; item lines: the item
};

// What a reader knows about its file: its sections and where the values go.
class ConfigSections {
public:
    virtual ~ConfigSections() = default;
    // Called once the file is open, before its first line.
    virtual void Reset() = 0;
    // The kind of line a section uses; nullopt for a section the reader ignores.
    virtual std::optional<LineKind> KindOf(const std::string& section) const = 0;
    virtual void OnHeader(const std::string& section) { (void)section; }
    // `diagnostics` takes ParseNumber's messages.
    virtual void OnLine(const ContentLine& line, ConfigDiagnostics& diagnostics) = 0;
};

// Reads a configuration file into `sections`. False only when the file cannot
// be opened (with kConfigOpenFailed in `diagnostics`); a syntax error adds its
// message and ends the reading early, keeping what was read. Throws
// std::runtime_error when the file fails while being read.
bool ReadChipConfig(const std::filesystem::path& path, ConfigSections& sections, ConfigDiagnostics& diagnostics);

// Reads configuration text line by line, without resetting `sections`.
void ReadChipConfigLines(std::istream& in, ConfigSections& sections, ConfigDiagnostics& diagnostics);

// Shows the readers' messages, in order, in the framework's message box.
void ShowConfigMessages(RunUi* ui, const ConfigDiagnostics& diagnostics);

} // namespace tavro
