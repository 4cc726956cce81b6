#pragma once
// What a run of the command line in process gave: its exit code and its two streams.

#include <string>

namespace tavro::test {

struct CliResult {
    int code;
    std::string out, err;
};

} // namespace tavro::test
