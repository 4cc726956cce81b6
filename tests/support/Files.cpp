/*
 * Reads and writes whole files in binary mode, so that tests can compare contents byte for byte,
 * and supplies test data computed from a seed or read from the demo directory.
 */
#include "support/Files.h"

#include <fstream>
#include <iterator>
#include <sstream>

namespace tavro::test {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

void OverwriteFile(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The source is read completely before the target is opened and truncated.
    WriteFileBytes(to, ReadFileBytes(from));
}

std::vector<uint8_t> Pattern(size_t length, uint8_t seed)
{
    std::vector<uint8_t> bytes(length);
    // i * 31 alone repeats every 256 bytes; i >> 9 adds one more for each 512-byte block, so
    // neighbouring blocks differ.
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + (i >> 9) + seed) ^ 0x5A);
    return bytes;
}

std::vector<uint8_t> DemoConfig(const std::string& name)
{
    return ReadFileBytes(std::filesystem::path(TAVRO_EXAMPLES_DIR) / "demo" / name);
}

} // namespace tavro::test
