#pragma once
// The requests every family shares: the handshake that greets the boot
// firmware with a chip type, and the 09 status command after the last part.

#include "protocol/BootFirmware.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavro::boot {

// Handshake: code, the two-byte entry code, the chip type. Answered by one
// status byte, kAccepted when the boot firmware takes the chip type.
struct HandshakeLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kEntry = 1;
    static constexpr size_t kChipType = 3;
    static constexpr size_t kLength = 4;
};
static_assert(HandshakeLayout::kLength == kHandshakeLength);
static_assert(HandshakeLayout::kEntry + sizeof kEntryCode == HandshakeLayout::kChipType);

std::array<uint8_t, kHandshakeLength> EncodeHandshake(uint8_t chipType);

// Status command: code, the run's outcome, two bytes of zero. The instrument
// answers with four bytes the host only needs to receive.
struct StatusLayout {
    static constexpr size_t kCode = 0;
    static constexpr size_t kOutcome = 1;
    static constexpr size_t kLength = 4;
};
static_assert(StatusLayout::kLength == kStatusLength);

std::array<uint8_t, kStatusLength> EncodeStatus(bool succeeded);

// The first byte of a reply: the status byte the host compares.
inline bool StartsWith(std::span<const uint8_t> reply, uint8_t status) { return !reply.empty() && reply[0] == status; }

} // namespace tavro::boot
