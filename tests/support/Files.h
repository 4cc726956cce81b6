#pragma once
// File contents and test data.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavro::test {

inline std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The whole content of a file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);
std::string ReadText(const std::filesystem::path& path);

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Writes `from`'s bytes over `to` in place, as a program that saves over a
// file does. (MinGW's std::filesystem::copy_file refuses to overwrite.)
void OverwriteFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Data whose bytes differ from their neighbours and from other seeds' data, so
// a misplaced or repeated block shows up when compared.
std::vector<uint8_t> Pattern(size_t length, uint8_t seed);

// A chip configuration of the demo package (examples/demo), by file name.
std::vector<uint8_t> DemoConfig(const std::string& name);

} // namespace tavro::test
