/*
 * Turns the report of a finished run, or the reason an instrument could not be opened, into one
 * RunRecord, then renders it as JSON fields, a sentence or table cells. RecordOf and NotOpened
 * build the records; the text and JSON functions only read them and share one test for whether a
 * part is worth naming. ExitCodeOf reduces many results to one exit code by a fixed precedence. No
 * state is kept between calls.
 */
#include "cli/FlashOutcome.h"

#include "cli/Commands.h"
#include "cli/Output.h"
#include "update/StopGate.h"

#include <algorithm>
#include <vector>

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
    // Reached only by a value outside the enumeration. Without a default label, a compiler can
    // warn when a new enumerator has no name here.
    return "failed";
}

RunRecord RecordOf(const RunReport& report, uint64_t ms)
{
    // An outcome the switch does not list stays a failure, so it can't pass for a success.
    FlashResult result = FlashResult::Failed;
    switch (report.outcome) {
    case RunOutcome::Succeeded: result = FlashResult::Succeeded; break;
    case RunOutcome::Failed: result = FlashResult::Failed; break;
    case RunOutcome::Aborted: result = FlashResult::Aborted; break;
    case RunOutcome::Interrupted: result = FlashResult::Interrupted; break;
    }
    return {result, report.place, report.cause, ms};
}

RunRecord NotOpened(const std::string& problem)
{
    std::string cause = problem;
    // Only trailing newlines go: "busy\nretry\n" becomes "busy\nretry". CauseLine flattens the
    // inner ones where a single line is needed.
    while (!cause.empty() && cause.back() == '\n')
        cause.pop_back();
    return {FlashResult::NotOpened, {}, cause, 0};
}

int ExitCodeOf(std::span<const FlashResult> results, bool signalled)
{
    // False for an empty list, so no runs and no signal end in kExitSuccess.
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
    // Tested last: opened failures outrank this, so {NotOpened, Failed} gives kExitFailed, while
    // {Succeeded, NotOpened} gives kExitNoInstrument.
    if (any({FlashResult::NotOpened}))
        return kExitNoInstrument;
    return kExitSuccess;
}

int ExitCodeOf(std::span<const RunRecord> records, bool signalled)
{
    std::vector<FlashResult> results;
    for (const RunRecord& record : records)
        results.push_back(record.result);
    return ExitCodeOf(results, signalled);
}

namespace {

bool NamesPart(const RunRecord& record)
{
    // Parts count from 1; 0 means the run stopped in none.
    return record.place.part > 0 && record.result != FlashResult::NotOpened &&
           record.result != FlashResult::Succeeded;
}

} // namespace

std::string FailureJsonFields(const RunRecord& record)
{
    if (record.result == FlashResult::Succeeded)
        return "";
    // Each field brings its own leading comma, so the result can only follow a field already
    // written.
    std::string fields;
    if (NamesPart(record))
        fields += ",\"part\":" + std::to_string(record.place.part) + ",\"parts\":" +
                  std::to_string(record.place.parts) + ",\"family\":" + JsonString(record.place.family);
    return fields + ",\"message\":" + JsonString(record.cause);
}

std::string OutcomeJson(const RunRecord& record, const std::string* serial, const std::string* port)
{
    std::string fields = "\"type\":\"outcome\"";
    // Both must be given; with just one, neither it nor the time appears.
    if (serial && port)
        fields += ",\"serial\":" + JsonString(*serial) + ",\"port\":" + JsonString(*port);
    fields += std::string(",\"result\":\"") + ResultName(record.result) + "\"";
    if (serial && port)
        fields += ",\"ms\":" + std::to_string(record.ms);
    return fields + FailureJsonFields(record);
}

std::string PartText(const RunRecord& record)
{
    if (!NamesPart(record))
        return "";
    return std::to_string(record.place.part) + "/" + std::to_string(record.place.parts) + " " + record.place.family;
}

std::string CauseLine(const RunRecord& record)
{
    std::string line = record.cause;
    // Newlines become spaces before the trim, so a final newline disappears as well.
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return PrintableText(line);
}

std::string OutcomeLine(const RunRecord& record)
{
    if (record.result == FlashResult::Succeeded || record.result == FlashResult::Interrupted)
        return std::string("Update ") + ResultName(record.result) + ".";
    return "Update " + OutcomeText(record);
}

std::string OutcomeText(const RunRecord& record)
{
    std::string text = ResultName(record.result);
    if (const std::string part = PartText(record); !part.empty())
        text += " in part " + part;
    const std::string cause = CauseLine(record);
    return cause.empty() ? text : text + ": " + cause;
}

} // namespace tavro
