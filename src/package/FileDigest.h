#pragma once
// The SHA-256 of a whole file, in lower-case hexadecimal, as a record names the
// package an update wrote (and as sha256sum prints it).

#include <filesystem>
#include <optional>
#include <string>

namespace tavro {

// Nothing when the file cannot be read; `problem` then says why.
std::optional<std::string> FileSha256(const std::filesystem::path& path, std::string* problem = nullptr);

} // namespace tavro
