#pragma once
// How a programmer greets the boot firmware: it sends a request, waits a
// moment and reads a reply that must start with the accepted status, asking
// again within its own budgets. Every programmer opens its run with the
// handshake this way; the C1 programmer greets its setup the same way.

#include "usb/CommonUsb.h"

#include <cstdint>
#include <span>

namespace tavro {

struct GreetingRules {
    // Exchanges that failed (request not sent whole, or no complete reply)
    // tolerated, each followed by a wait of half a second; one more ends the
    // greeting.
    int failedExchanges = 10;
    // Replies other than the accepted status tolerated, each asked again at
    // once; one more ends the greeting.
    int refusals = 20;
    // A request that is not sent whole ends the greeting at once.
    bool unsentEnds = false;
    // A reply that does not come whole counts as a refusal, not as a failed exchange.
    bool unreadIsRefusal = false;
    // The reply is read even after a request that was not sent whole.
    bool readsAfterUnsent = false;
};

enum class GreetingResult {
    Accepted,
    NotSent,  // ended by a request that was not sent (under unsentEnds), or by a lost instrument
    GaveUp,   // a budget ran out
};

// Every attempt sends `request` as it is; `reply` holds the accepted reply.
GreetingResult Greet(CommonUsb& usb, std::span<const uint8_t> request, std::span<uint8_t> reply,
                     const GreetingRules& rules);

} // namespace tavro
