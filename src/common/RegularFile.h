#pragma once
// Reading a small text file that comes from outside (a language file, a
// chip configuration): only a regular file is read, and only up to a limit,
// so a pipe, a device or a huge file can neither stall nor flood the caller.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavro {

struct RegularFileRead {
    bool ok = false;
    std::string content;  // the whole file when ok
    std::string problem;  // why not, for a message: "... is not a regular file"
};

RegularFileRead ReadRegularFile(const std::filesystem::path& path, uint64_t maxBytes);

} // namespace tavro
