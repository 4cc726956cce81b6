#pragma once
// One chip family of the virtual boot firmware (A1, A2 or C1). The instrument
// handles the handshake and the 09 status itself and hands every other complete
// host message to the family that the handshake's chip type selected.

#include "sim/FlashMemory.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavro::sim {

struct Reply {
    std::vector<uint8_t> bytes;
    uint64_t delayMs = 0;  // after the request arrived (e.g. the time to write a pack)
};

struct Handled {
    // Request kind for the log and the fault plan, e.g. "a2.pack_data".
    std::string kind;
    // Zero or more reply messages, in order.
    std::vector<Reply> replies;
};

class Firmware {
public:
    virtual ~Firmware() = default;
    virtual std::string Name() const = 0;  // "A1", "A2" or "C1"
    // Called on every accepted handshake that selects this family.
    virtual void OnHandshake() {}
    // True while the family is in the middle of receiving data bytes: every
    // message then belongs to it, even one that happens to look like a
    // handshake or a status command.
    virtual bool ExpectsData(uint64_t /*nowMs*/) const { return false; }
    virtual Handled Handle(std::span<const uint8_t> message, uint64_t nowMs) = 0;
    virtual const FlashMemory& Flash() const = 0;
};

} // namespace tavro::sim
