// Fuzzes the A2 configuration reader with arbitrary texts. Whatever the text,
// reading ends; a configuration the check lets through (valid, or only
// without a model name) describes a sector map and tables the update can use
// without a negative size, a zero-sized pack or a table that disagrees with
// its cycle count; and the check's verdict matches what it reports.

#include "programmers/A2Config.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    tavro::ConfigDiagnostics diagnostics;
    const tavro::A2Config config =
        tavro::ReadA2ConfigText(std::string(reinterpret_cast<const char*>(data), size), diagnostics);
    const tavro::A2ConfigCheck check = tavro::CheckA2Config(config);
    if ((check.warning != nullptr) != config.m_flashModel.empty())
        std::abort();
    if ((check.error != nullptr) != (check.result == tavro::kConfigError))
        std::abort();
    if (check.result == tavro::kConfigError)
        return 0;
    if (check.result != (check.warning ? tavro::kConfigWarning : tavro::kConfigValid))
        std::abort();

    const auto& sectors = config.m_sectorAddrs;
    if (sectors.size() < 2)
        std::abort();
    for (size_t i = 1; i < sectors.size(); ++i)
        if (sectors[i] <= sectors[i - 1])
            std::abort();
    if (config.m_blockSize == 0 || config.m_blockSize > 65536 || config.m_blockSize % 2 != 0)
        std::abort();
    if (config.m_reservedSectors.empty() || static_cast<int32_t>(config.m_maxSectorEraseTime) <= 0)
        std::abort();
    if (config.m_eraseAddrs.size() != config.m_eraseCycles || config.m_eraseData.size() != config.m_eraseCycles ||
        config.m_programAddrs.size() != config.m_programCycles ||
        config.m_writeBufferData.size() != config.m_writeBufferCycles ||
        config.m_programBufferAddrs.size() != config.m_programBufferCycles)
        std::abort();
    return 0;
}
