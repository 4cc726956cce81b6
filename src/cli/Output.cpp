/*
 * Makes arbitrary bytes fit for a terminal or for JSON. Both public functions walk the text by
 * Utf8SequenceLength: well-formed characters are copied whole, while control characters and stray
 * bytes are escaped one at a time. After a bad byte the walk resumes at the very next one, so
 * valid text behind it survives.
 */
#include "cli/Output.h"

#include <cstdint>
#include <cstdio>

namespace tavro {

namespace {

// Length of the well-formed UTF-8 sequence starting at `i`, 0 when there is none.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if (lead < 0x80)
        return 1;
    // The lead byte gives the length, its payload bits and the smallest code that needs this
    // length. For C3 A9, the lead leaves 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, code = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed; this also keeps the loop
    // below within the string.
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        const auto next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    // Refuses overlong forms, codes beyond Unicode and surrogates. C0 80, for example, decodes to
    // 0, below the minimum of 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

std::string Hex(const char* format, unsigned value)
{
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

} // namespace

std::string PrintableText(const std::string& text)
{
    std::string printable;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0 || byte < 0x20 || byte == 0x7F) {
            printable += Hex("\\x%02X", byte);
            ++i;
        } else {
            printable.append(text, i, length);
            i += length;
        }
    }
    return printable;
}

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const size_t length = Utf8SequenceLength(text, i);
        // Tested first, as both are well-formed one-byte characters that the last branch would
        // copy unescaped.
        if (byte == '"' || byte == '\\') {
            json += '\\';
            json += static_cast<char>(byte);
            ++i;
        } else if (length == 0 || byte < 0x20 || byte == 0x7F) {
            json += Hex("\\u%04X", byte);
            ++i;
        } else {
            json.append(text, i, length);
            i += length;
        }
    }
    return json + "\"";
}

} // namespace tavro
