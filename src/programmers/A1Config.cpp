#include "programmers/A1Config.h"

#include "common/HexDigit.h"
#include "lang/Ini.h"
#include "protocol/A1Requests.h"

#include <algorithm>
#include <string>

namespace tavro {

namespace {

constexpr const char* kChipInfo = "Chip Info";
constexpr const char* kTransmissionInfo = "Transmission Info";

bool IsDecimalText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

// Leading digits in the given base; nothing when they do not fit in 32 bits.
std::optional<uint32_t> Convert(std::string_view text, int base)
{
    uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || digit >= base)
            break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

uint32_t ConvertOrInvalid(std::string_view text, int base) { return Convert(text, base).value_or(kA1InvalidNumber); }

// A negative size, address or count can only do harm, so a leading "-" makes
// the text invalid instead of being taken modulo 2^32.
bool IsNegative(std::string_view text) { return !text.empty() && text.front() == '-'; }

// How a key's text becomes its value.
enum class NumberForm { Decimal, Size, Address };

std::optional<uint32_t> ParseForm(NumberForm form, const std::string& text)
{
    if (form == NumberForm::Decimal)
        return ParseA1Decimal(text);
    // Sizes and addresses are read upper-cased.
    const std::string upper = ToUpperAscii(text);
    const uint32_t value = form == NumberForm::Size ? ParseA1Size(upper) : ParseA1Address(upper);
    if (value == kA1InvalidNumber)
        return std::nullopt;
    return value;
}

// One key of the file: where it is, its form, the message for a text not in
// that form, where its value goes and what else its value must meet.
struct A1Key {
    const char* section;
    const char* name;
    NumberForm form;
    const char* notInForm;
    uint32_t A1Config::*member;
    const char* (*check)(uint32_t& value);
};

// In the order they are read and reported.
constexpr A1Key kA1Keys[] = {
    {kChipInfo, "Chip Type", NumberForm::Decimal, kA1ChipTypeNotDecimal, &A1Config::m_chipType, nullptr},
    {kChipInfo, "Chip Size", NumberForm::Size, kA1ChipSizeInvalid, &A1Config::m_chipSize, nullptr},
    // In this section "Chip Name" holds the start address.
    {kTransmissionInfo, "Chip Name", NumberForm::Address, kA1StartAddressInvalid, &A1Config::m_startAddress, nullptr},
    {kTransmissionInfo, "Data Length", NumberForm::Size, kA1DataLengthInvalid, &A1Config::m_packetLength,
     &CheckA1PacketLength},
    {kTransmissionInfo, "Time Over", NumberForm::Decimal, kA1TimeOverNotDecimal, &A1Config::m_timeOver, nullptr},
};

} // namespace

uint32_t ParseA1Size(std::string_view text)
{
    if (IsNegative(text))
        return kA1InvalidNumber;
    if (IsDecimalText(text))
        return ConvertOrInvalid(text, 10);
    const char suffix = text.back();
    if (suffix != 'K' && suffix != 'M')
        return kA1InvalidNumber;
    const std::string_view number = text.substr(0, text.size() - 1);
    if (!IsDecimalText(number))
        return kA1InvalidNumber;
    const std::optional<uint32_t> count = Convert(number, 10);
    if (!count)
        return kA1InvalidNumber;
    const uint64_t value = static_cast<uint64_t>(*count) << (suffix == 'K' ? 10 : 20);
    // A size that does not fit in 32 bits would wrap to an arbitrary capacity.
    if (value > 0xFFFFFFFFu)
        return kA1InvalidNumber;
    return static_cast<uint32_t>(value);
}

uint32_t ParseA1Address(std::string_view text)
{
    if (IsNegative(text))
        return kA1InvalidNumber;
    if (IsDecimalText(text))
        return ConvertOrInvalid(text, 10);
    if (text.starts_with("0X"))
        return ConvertOrInvalid(text.substr(2), 16);
    if (text.back() == 'H')
        return ConvertOrInvalid(text.substr(0, text.size() - 1), 16);
    return kA1InvalidNumber;
}

std::optional<uint32_t> ParseA1Decimal(std::string_view text)
{
    // A number too large for 32 bits is refused rather than cut to some other value.
    if (!IsDecimalText(text) || IsNegative(text))
        return std::nullopt;
    return Convert(text, 10);
}

const char* CheckA1PacketLength(uint32_t& packetLength)
{
    if (packetLength == 0)
        packetLength = boot::kA1LargestPacket;
    if (packetLength % boot::kA1SmallPacketLength != 0)
        return kA1DataLengthNotMultiple;
    // A longer length is fine while the image is no longer than a packet: the
    // transfer uses the smaller of the two and refuses it only then.
    return nullptr;
}

int64_t A1Capacity(const A1Config& config)
{
    return static_cast<int64_t>(config.m_chipSize) - 2 * static_cast<int64_t>(config.m_startAddress);
}

A1Config ReadA1Config(std::string_view text, ConfigDiagnostics& diagnostics)
{
    A1Config config;
    for (const A1Key& key : kA1Keys) {
        const std::optional<uint32_t> value = ParseForm(key.form, ReadProfileValue(text, key.section, key.name));
        if (!value) {
            diagnostics.push_back(key.notInForm);
            return config;
        }
        uint32_t& member = config.*key.member;
        member = *value;
        if (const char* refusal = key.check ? key.check(member) : nullptr) {
            diagnostics.push_back(refusal);
            return config;
        }
    }
    return config;
}

} // namespace tavro
