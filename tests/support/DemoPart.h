#pragma once
// A package part with one of the demo package's chip configurations.

#include "package/PackageWriter.h"
#include "support/Files.h"

#include <string>
#include <utility>
#include <vector>

namespace tavro::test {

inline PackagePart Part(const std::string& tag, const std::string& configName, std::vector<uint8_t> data)
{
    return {tag, DemoConfig(configName), std::move(data), {}, {}};
}

} // namespace tavro::test
