#pragma once
// Printing texts that come from a package: they are 8-bit bytes of unknown
// origin, so control characters never reach the terminal raw and JSON output
// stays valid whatever the bytes are.

#include <string>

namespace tavro {

// Control characters and bytes that are not UTF-8 become \xNN.
std::string PrintableText(const std::string& text);
// A JSON string literal, quotes included; bytes that are not UTF-8 are taken
// as Latin-1 characters.
std::string JsonString(const std::string& text);

} // namespace tavro
