/*
 * Turns one KIND:WHICH:ACTION text into a Fault. ParseFault cuts at the first two colons, lets
 * ParseWhich fill the range of occurrences and TakeReplyIndex strip a trailing "@R", and only then
 * matches the action's name. Any part that does not parse ends the work with an empty result and a
 * reason. The kind is only checked for being non-empty, so a misspelt one is accepted here.
 */
#include "sim/FaultSpec.h"

#include "sim/BootCodes.h"

#include <cerrno>
#include <cstdlib>

namespace tavro::sim {

namespace {

std::optional<uint64_t> ParseUnsigned(const std::string& text)
{
    if (text.empty() || text[0] == '-' || text[0] == '+')
        return std::nullopt;
    // strtoull reports overflow only through errno, which it does not reset on success, so it is
    // cleared first.
    errno = 0;
    char* end = nullptr;
    // The base is chosen by hand so that a leading zero does not mean octal: "010" is ten. A bare
    // "0x" is read as decimal, stops at the x and is rejected below.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// Splits "x@R" into x and the reply index.
bool TakeReplyIndex(std::string& action, size_t& replyIndex)
{
    const size_t at = action.find('@');
    // Without an "@" the fault keeps its default reply index.
    if (at == std::string::npos)
        return true;
    const auto index = ParseUnsigned(action.substr(at + 1));
    if (!index)
        return false;
    replyIndex = static_cast<size_t>(*index);
    action.resize(at);
    return true;
}

// Fills first, counted from 1, and count, where 0 stands for no upper end.
bool ParseWhich(const std::string& which, Fault& fault)
{
    if (which == "*") {
        fault.first = 1;
        fault.count = 0;
        return true;
    }
    if (!which.empty() && which.back() == '+') {
        const auto first = ParseUnsigned(which.substr(0, which.size() - 1));
        if (!first || *first == 0 || *first > UINT32_MAX)
            return false;
        fault.first = static_cast<uint32_t>(*first);
        fault.count = 0;
        return true;
    }
    const size_t dash = which.find('-');
    const auto first = ParseUnsigned(which.substr(0, dash));
    // A single number is a range of one: "3" gives first 3 and count 1, "3-5" gives first 3 and
    // count 3. As first is at least 1 and last at least first, the count fits 32 bits and never
    // becomes the 0 that means endless.
    const auto last = dash == std::string::npos ? first : ParseUnsigned(which.substr(dash + 1));
    if (!first || !last || *first == 0 || *last < *first || *last > UINT32_MAX)
        return false;
    fault.first = static_cast<uint32_t>(*first);
    fault.count = static_cast<uint32_t>(*last - *first + 1);
    return true;
}

} // namespace

std::optional<Fault> ParseFault(const std::string& text, std::string* error)
{
    auto fail = [&](const std::string& why) -> std::optional<Fault> {
        if (error)
            *error = "bad fault \"" + text + "\": " + why;
        return std::nullopt;
    };
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return fail("expected KIND:WHICH:ACTION");
    Fault fault;
    fault.kind = text.substr(0, first);
    if (fault.kind.empty())
        return fail("no request kind");
    if (!ParseWhich(text.substr(first + 1, second - first - 1), fault))
        return fail("WHICH must be N, N-M, N+ or * with N from 1");
    std::string action = text.substr(second + 1);
    // Has to run before the split at "=", or the index would end up in the argument:
    // "corrupt=3^0x10@1" gives reply 1, byte 3 and mask 0x10.
    if (!TakeReplyIndex(action, fault.replyIndex))
        return fail("the reply index after @ must be a number");

    const size_t equals = action.find('=');
    const std::string name = action.substr(0, equals);
    const std::string argument = equals == std::string::npos ? "" : action.substr(equals + 1);
    // Kept apart from the argument's text so that "drop=" is rejected although its argument is
    // empty.
    const bool hasArgument = equals != std::string::npos;
    if (name == "drop" && !hasArgument) {
        fault.action = FaultAction::DropReply;
    } else if (name == "delay" && hasArgument) {
        const auto ms = ParseUnsigned(argument);
        if (!ms)
            return fail("delay needs milliseconds");
        fault.action = FaultAction::DelayReply;
        fault.delayMs = *ms;
    } else if (name == "corrupt" && hasArgument) {
        const size_t caret = argument.find('^');
        const auto byte = ParseUnsigned(argument.substr(0, caret));
        const auto mask = caret == std::string::npos ? std::optional<uint64_t>(0xFF)
                                                     : ParseUnsigned(argument.substr(caret + 1));
        // A mask of 0 would change nothing, so it is rejected rather than accepted as a fault
        // without effect.
        if (!byte || !mask || *mask == 0 || *mask > 0xFF)
            return fail("corrupt needs a byte index and a mask from 1 to 0xFF");
        fault.action = FaultAction::CorruptByte;
        fault.byteIndex = static_cast<size_t>(*byte);
        fault.xorMask = static_cast<uint8_t>(*mask);
    } else if (action == "refuse") {
        fault.action = FaultAction::CorruptByte;
        fault.replyIndex = 0;
        fault.byteIndex = 0;
        // 0xF1 ^ 0xE1 is 0x10, so an accepting first byte turns into a refusing one. The reply
        // index is set back to 0 above, which overrides any "@R" given with refuse.
        fault.xorMask = fw::kAccepted ^ fw::kRefused;
    } else if (action == "vanish") {
        fault.action = FaultAction::Vanish;
    } else {
        return fail("ACTION must be drop, delay=MS, corrupt=BYTE[^MASK], refuse or vanish");
    }
    return fault;
}

} // namespace tavro::sim
