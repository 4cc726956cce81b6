/*
 * Builds two sentences for the terminal, one on starting update mode and one on how a rehearsal
 * ended.
 */
#include "cli/TerminalTexts.h"

#include "cli/Output.h"
#include "update/Guidance.h"

#include <cstdio>

namespace tavro {

std::string UpdateModeHint(const std::array<std::string, kMaxParts>& keyNames)
{
    const std::vector<std::string> keys = KeysToHold(keyNames);
    if (keys.empty())
        return "Connect the instrument over USB and start it in update mode as its manual describes; "
               "the package names no keys to hold.";
    std::string list;
    // The last key is joined with "and", the ones before it with commas: A, B and C as keys give
    // "A, B and C", and a single key gets no separator.
    for (size_t i = 0; i < keys.size(); ++i)
        list += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + PrintableText(keys[i]);
    return "Connect the instrument over USB and start it in update mode: hold " + list +
           " down while you switch it on.";
}

std::string RehearsalEnding(bool succeeded, uint64_t protocolMs)
{
    if (!succeeded)
        return "Rehearsal failed; nothing was written to any instrument.";
    char seconds[32];
    // 12345 ms is shown as 12.3, and even the largest uint64_t fits the buffer.
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(protocolMs) / 1000.0);
    return std::string("Rehearsal succeeded; nothing was written to any instrument. The update's protocol takes about ") +
           seconds + " s on a full-speed USB link.";
}

} // namespace tavro
