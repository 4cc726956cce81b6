#pragma once
// The A1 block writer's configuration: an initialisation text with the
// sections "Chip Info" and "Transmission Info", read key by key with the
// profile reader's rules. Reading is pure: text in, the configuration and the
// reader's messages out; whoever runs it shows the messages.

#include "programmers/ConfigSyntax.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavro {

// Shown when the configuration file is missing, whatever its path.
inline constexpr const char* kA1ConfigMissing = "Can't find Configure.ini under app directory";
// The reader's messages, one for each refused key.
inline constexpr const char* kA1ChipTypeNotDecimal = "The value of chip type in configure.ini must be a decimal number";
inline constexpr const char* kA1ChipSizeInvalid = "Invalid format of chip size in configure.ini";
inline constexpr const char* kA1StartAddressInvalid = "Invalid format of start address in configure.ini";
inline constexpr const char* kA1DataLengthInvalid = "Invalid format of data length in configure.ini";
inline constexpr const char* kA1DataLengthNotMultiple = "The data length in configure.ini must be multiple of 64";
inline constexpr const char* kA1PacketTooLong =
    "The data length in configure.ini is larger than 65536 bytes, the longest packet the instrument takes";
inline constexpr const char* kA1TimeOverNotDecimal = "The value of time over in configure.ini must be a decimal number";

// The configuration record with the values of missing keys.
struct A1Config {
    uint32_t m_chipType = 0;           // its low byte goes into the handshake
    uint32_t m_chipSize = 0;           // bytes
    uint32_t m_startAddress = 0;       // of the first data byte in the flash
    uint32_t m_packetLength = 0x10000; // a multiple of 64, at most 65536
    uint32_t m_timeOver = 0;           // checked for its form only; no step uses it
};

// Reads the keys in order: chip type, chip size, start address (the key
// "Chip Name" of "Transmission Info"), data length, time over. Each key is
// checked as it is read; the first refused one adds its message to
// `diagnostics` and ends the reading, and the keys after it keep their
// defaults. Empty diagnostics: the configuration is accepted.
A1Config ReadA1Config(std::string_view text, ConfigDiagnostics& diagnostics);

// The number forms. kA1InvalidNumber when the text is not a size (decimal,
// optional K or M suffix) or not an address (decimal, "0X" prefix or "H"
// suffix for hexadecimal); both expect upper-case text. A negative text is
// never valid.
inline constexpr uint32_t kA1InvalidNumber = 0xFFFFFFFF;
uint32_t ParseA1Size(std::string_view text);
uint32_t ParseA1Address(std::string_view text);
// Digits, "." and "-" only, and not negative; the leading digits count.
std::optional<uint32_t> ParseA1Decimal(std::string_view text);

// The checks of a value in form. Each returns the message of a refused value,
// or nullptr. A packet length of 0 stands for 65536 and is replaced.
const char* CheckA1PacketLength(uint32_t& packetLength);

// The bytes a data file may have: the chip size less twice the start address
// (the instrument's side keeps that much free). Computed without 32-bit
// wrap-around, so a large address cannot turn it into a generous limit.
int64_t A1Capacity(const A1Config& config);

} // namespace tavro
