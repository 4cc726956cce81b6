#include "cli/FlashOutcome.h"

#include "cli/Commands.h"
#include "cli/Output.h"
#include "update/StopGate.h"

#include <algorithm>

namespace tavro {

const char* ResultName(FlashResult result)
{
    switch (result) {
    case FlashResult::Succeeded: return "succeeded";
    case FlashResult::Failed: return "failed";
    case FlashResult::Aborted: return "aborted";
    case FlashResult::Interrupted: return "interrupted";
    case FlashResult::NotOpened: return "not opened";
    }
    return "failed";
}

int ExitCodeOf(std::span<const FlashResult> results, bool signalled)
{
    const auto any = [&](std::initializer_list<FlashResult> wanted) {
        return std::any_of(results.begin(), results.end(), [&](FlashResult result) {
            return std::find(wanted.begin(), wanted.end(), result) != wanted.end();
        });
    };
    if (signalled || any({FlashResult::Interrupted}))
        return kExitInterrupted;
    // A failure that sent something weighs more than an instrument that was
    // never touched: the failed one needs the user's attention first.
    if (any({FlashResult::Failed, FlashResult::Aborted}))
        return kExitFailed;
    if (any({FlashResult::NotOpened}))
        return kExitNoInstrument;
    return kExitSuccess;
}

void FailureRecord::PartStarting(size_t index, size_t count, const std::string& family)
{
    m_failure.place = {index + 1, count, family};
}

void FailureRecord::Shown(const std::string& text, const std::string& caption, MessageIcon icon)
{
    if (m_failure.message.empty() && IsErrorMessage(caption, icon))
        m_failure.message = text;
}

bool IsErrorMessage(const std::string& caption, MessageIcon icon)
{
    return icon == MessageIcon::Error || caption == "Error";
}

namespace {

bool NamesPart(FlashResult result, const RunFailure& failure)
{
    return failure.place.part > 0 && result != FlashResult::NotOpened;
}

} // namespace

std::string FailureJsonFields(FlashResult result, const RunFailure& failure)
{
    if (result == FlashResult::Succeeded)
        return "";
    std::string fields;
    if (NamesPart(result, failure))
        fields += ",\"part\":" + std::to_string(failure.place.part) + ",\"parts\":" +
                  std::to_string(failure.place.parts) + ",\"family\":" + JsonString(failure.place.family);
    return fields + ",\"message\":" + JsonString(failure.message);
}

std::string FailureText(FlashResult result, const RunFailure& failure)
{
    std::string line = failure.message;
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    std::string text = std::string(ResultName(result));
    if (NamesPart(result, failure))
        text += " in part " + std::to_string(failure.place.part) + "/" + std::to_string(failure.place.parts) + " " +
                failure.place.family;
    return line.empty() ? text : text + ": " + PrintableText(line);
}

} // namespace tavro
