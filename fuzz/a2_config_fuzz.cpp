// Fuzzes the A2 configuration reader with arbitrary texts. Whatever the text,
// reading ends; and a configuration the check lets through (valid, or only
// without a model name) describes a sector map and tables the update can use
// without a negative size, a zero-sized pack or a table that disagrees with
// its cycle count.

#include "common/Clock.h"
#include "programmers/CA2UpdateSys.h"
#include "sim/InProcessBackend.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static tavro::VirtualClock clock;
    static tavro::sim::InProcessBackend backend(clock);
    tavro::CA2UpdateSys programmer(backend, clock);

    programmer.ReadConfigText(std::string(reinterpret_cast<const char*>(data), size));
    const int result = programmer.CheckConfig();
    if (result < 0 || result > 2)
        std::abort();
    if (result == 2)
        return 0;

    const auto& sectors = programmer.m_sectorAddrs;
    if (sectors.size() < 2)
        std::abort();
    for (size_t i = 1; i < sectors.size(); ++i)
        if (sectors[i] <= sectors[i - 1])
            std::abort();
    if (programmer.m_blockSize == 0 || programmer.m_blockSize > 65536 || programmer.m_blockSize % 2 != 0)
        std::abort();
    if (programmer.m_reservedSectors.empty() || static_cast<int32_t>(programmer.m_maxSectorEraseTime) <= 0)
        std::abort();
    if (programmer.m_eraseAddrs.size() != programmer.m_eraseCycles ||
        programmer.m_eraseData.size() != programmer.m_eraseCycles ||
        programmer.m_programAddrs.size() != programmer.m_programCycles ||
        programmer.m_writeBufferData.size() != programmer.m_writeBufferCycles ||
        programmer.m_programBufferAddrs.size() != programmer.m_programBufferCycles)
        std::abort();
    if (result == 1 && !programmer.m_flashModel.empty())
        std::abort();
    return 0;
}
