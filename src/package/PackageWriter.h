#pragma once
// Builds update packages: the pack command, tests and benchmarks make their
// packages here, so every package they use is laid out by one writer.

#include "package/Package.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavro {

struct PackagePart {
    std::string chipTag;
    std::vector<uint8_t> config, data;
    // When set, the region is streamed from this file instead of taken from
    // the bytes above, so images of any size are never held in memory.
    std::filesystem::path configFile, dataFile;
};

struct PackageContents {
    std::string model, version;
    std::array<std::string, kMaxParts> keyNames;
    std::vector<PackagePart> parts;  // one to three
};

// Why the contents cannot be written as a package (a field too long for its
// place, a zero byte inside a text, an empty chip tag, no parts or too many),
// or nothing when they can.
std::optional<std::string> CheckPackageFields(const PackageContents& contents);

// Writes a valid package: the headers, then each part's configuration and data
// file in order, every checksum filled in. The file appears under its name only
// when it is complete; on failure nothing is left behind and `error` (when
// given) says why.
bool WritePackage(const std::filesystem::path& output, const PackageContents& contents, std::string* error);

} // namespace tavro
