/*
 * Turns the two configured USB ids into numbers and puts them where device searches read them.
 * ReadUsbIds runs each value through ParseUsbId and collects the refusals in one shared text;
 * nothing takes effect until ApplyUsbIds stores the ids.
 */
#include "update/UsbIds.h"

#include "common/HexDigit.h"
#include "lang/Ini.h"

namespace tavro {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The configured id of `key`, or `builtIn` when the value is empty; a refused
// value adds its line to `problem`.
uint16_t ReadId(const CIni& language, const char* key, uint16_t builtIn, std::string& problem)
{
    const std::string value = language.ReadValue("Config", key);
    if (value.find_first_not_of(" \t") == std::string::npos)
        return builtIn;
    if (const auto id = ParseUsbId(value))
        return *id;
    if (!problem.empty())
        problem += '\n';
    problem += std::string(key) + "=" + value + " in " + language.FilePath().string() +
               " is not a 16-bit hexadecimal USB id";
    return builtIn;
}

} // namespace

std::optional<uint16_t> ParseUsbId(const std::string& text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    // A bare "0x" is too short to lose its prefix, so its 'x' is refused as a digit below.
    if (end - begin > 2 && text[begin] == '0' && (text[begin + 1] == 'x' || text[begin + 1] == 'X'))
        begin += 2;
    if (begin == end)
        return std::nullopt;
    uint32_t value = 0;
    for (size_t i = begin; i < end; ++i) {
        const int digit = HexDigit(text[i]);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(digit);
        // Checked after each digit, so `value` can't overflow however long the text is: "12345"
        // reaches 0x12345 and is refused, while "000483" passes as 0x483.
        if (value > 0xFFFF)
            return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

UsbIdsReading ReadUsbIds(const CIni& language)
{
    UsbIdsReading reading;
    const UsbIds builtIn;
    reading.ids.vendorId = ReadId(language, "IDC_VID", builtIn.vendorId, reading.problem);
    reading.ids.productId = ReadId(language, "IDC_PID", builtIn.productId, reading.problem);
    return reading;
}

// CommonUsb::FindDevice reads these globals at each search, so a device already open stays as it
// is.
void ApplyUsbIds(const UsbIds& ids)
{
    g_usbVendorId = ids.vendorId;
    g_usbProductId = ids.productId;
}

} // namespace tavro
