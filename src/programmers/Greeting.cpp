/*
 * Repeats one exchange (send, wait, read) until the reply opens with the accepted status, the
 * instrument is lost or a budget is spent. Refusals and failed exchanges are counted apart over
 * the whole greeting, and GreetingRules decides which count a missing reply falls into.
 */
#include "programmers/Greeting.h"

#include "protocol/BootFirmware.h"
#include "protocol/Handshake.h"

namespace tavro {

namespace {

constexpr uint64_t kReplyWaitMs = 50;
constexpr uint64_t kFailedExchangeWaitMs = 500;

} // namespace

GreetingResult Greet(CommonUsb& usb, std::span<const uint8_t> request, std::span<uint8_t> reply,
                     const GreetingRules& rules)
{
    int failedExchanges = 0;
    int refusals = 0;
    for (;;) {
        if (usb.InstrumentLost())
            return GreetingResult::NotSent;  // a lost instrument takes no request
        const bool sent = usb.SendWhole(request);
        if (!sent && rules.unsentEnds)
            return GreetingResult::NotSent;
        usb.GetClock().SleepMs(kReplyWaitMs);
        const bool read = (sent || rules.readsAfterUnsent) && usb.ReceiveExactly(reply);
        // The send must have succeeded too: under readsAfterUnsent a reply may arrive for a
        // request that never went out whole.
        if (sent && read && boot::StartsWith(reply, boot::kAccepted))
            return GreetingResult::Accepted;
        if ((sent && read) || rules.unreadIsRefusal) {
            // A refusal comes from a live instrument: ask again at once.
            if (++refusals > rules.refusals)
                return GreetingResult::GaveUp;
            continue;
        }
        if (++failedExchanges > rules.failedExchanges)
            return GreetingResult::GaveUp;
        usb.GetClock().SleepMs(kFailedExchangeWaitMs);
    }
}

} // namespace tavro
