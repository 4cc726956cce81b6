/*
 * Fills the two fixed-size requests, handshake and status, without sending them or keeping any
 * state.
 */
#include "protocol/Handshake.h"

namespace tavro::boot {

std::array<uint8_t, kHandshakeLength> EncodeHandshake(uint8_t chipType)
{
    std::array<uint8_t, kHandshakeLength> request{};
    request[HandshakeLayout::kCode] = kHandshake;
    request[HandshakeLayout::kEntry] = kEntryCode[0];
    request[HandshakeLayout::kEntry + 1] = kEntryCode[1];
    request[HandshakeLayout::kChipType] = chipType;
    return request;
}

std::array<uint8_t, kStatusLength> EncodeStatus(bool succeeded)
{
    // Zeroed here because only bytes 0 and 1 are set below; bytes 2-3 must go out as zero.
    std::array<uint8_t, kStatusLength> request{};
    request[StatusLayout::kCode] = kStatus;
    request[StatusLayout::kOutcome] = succeeded ? kRunSucceeded : kRunFailed;
    return request;
}

} // namespace tavro::boot
