#pragma once
// The instrument's USB ids as the language file's [Config] section names them
// (IDC_VID, IDC_PID). The window and the command line read them with the same
// rules: an empty or missing value keeps the built-in id; a value that is no
// 16-bit hexadecimal number is refused.

#include "usb/CommonUsb.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tavro {

class CIni;

struct UsbIds {
    uint16_t vendorId = static_cast<uint16_t>(kDefaultVendorId);
    uint16_t productId = static_cast<uint16_t>(kDefaultProductId);
};

struct UsbIdsReading {
    UsbIds ids;           // a refused value keeps its built-in id
    std::string problem;  // empty when every value was taken; one line per refused value
};

// A 16-bit hexadecimal number: hexadecimal digits, optionally after "0x", with
// blanks around them allowed; nothing else.
std::optional<uint16_t> ParseUsbId(const std::string& text);

UsbIdsReading ReadUsbIds(const CIni& language);

// Makes the ids the ones every search for the instrument uses.
void ApplyUsbIds(const UsbIds& ids);

} // namespace tavro
