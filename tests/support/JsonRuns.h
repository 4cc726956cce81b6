#pragma once
// Every run of tavro-update-cli with --json that a test makes, kept for the
// schema check. When TAVRO_JSON_RUNS names a directory (ctest sets it for the
// test executables), each run goes there as one small JSON file: its
// arguments, its exit code and its standard output.
// tests/json/validate_json_runs.py validates them all against
// docs/json.schema.json after the tests (ctest test json.schema).

#include <string>
#include <vector>

namespace tavro::test {

// Whether the arguments ask for JSON: --json, or -j alone or among other
// short flags (-yjq), before any "--".
bool AsksForJson(const std::vector<std::string>& args);

// Records a run of `program` when it is tavro-update-cli asked for JSON and
// it ended with an exit code (exitCode >= 0).
void RecordJsonRun(const std::string& program, const std::vector<std::string>& args, int exitCode,
                   const std::string& out);

// The same for the command line run in process (RunCli).
void RecordJsonRun(const std::vector<std::string>& args, int exitCode, const std::string& out);

} // namespace tavro::test
