// The C1 configuration: its sections, reading and checks.

#include "programmers/C1Config.h"

#include <sstream>

namespace tavro {

namespace {

// Stores each line of the configuration text straight into the C1Config it holds by reference.
// KindOf tells how a section's lines are to be read and OnLine stores the parsed number. Both look
// up the single-value sections through ValueOf, while "reserved sector" gathers one entry per
// line.
class C1Sections final : public ConfigSections {
public:
    explicit C1Sections(C1Config& config) : m_config(config) {}

    void Reset() override { m_config = C1Config{}; }

    std::optional<LineKind> KindOf(const std::string& section) const override
    {
        if (section == "reserved sector")
            return LineKind::Item;
        if (ValueOf(section))
            return LineKind::Value;
        return std::nullopt;
    }

    void OnLine(const ContentLine& line, ConfigDiagnostics& diagnostics) override
    {
        const uint32_t number = ParseNumber(line.value, &diagnostics);
        if (line.section == "reserved sector")
            m_config.m_reservedSectors.push_back(number);
        else if (uint32_t* value = ValueOf(line.section))
            *value = number;
    }

private:
    // The one table of single-value sections: KindOf uses it as a test and OnLine as the place to
    // write, so a section added here is both recognised and stored. Null means an unknown section.
    uint32_t* ValueOf(const std::string& section) const
    {
        if (section == "line mode")
            return &m_config.m_lineMode;
        if (section == "spi number")
            return &m_config.m_spiNumber;
        if (section == "chip select number")
            return &m_config.m_chipSelect;
        if (section == "sector size")
            return &m_config.m_sectorSize;
        return nullptr;
    }

    C1Config& m_config;
};

} // namespace

C1Config ReadC1ConfigText(const std::string& text, ConfigDiagnostics& diagnostics)
{
    C1Config config;
    C1Sections sections(config);
    std::istringstream in(text);
    ReadChipConfigLines(in, sections, diagnostics);
    return config;
}

std::optional<C1Config> ReadC1ConfigFile(const std::filesystem::path& path, ConfigDiagnostics& diagnostics)
{
    C1Config config;
    // The sections write into this local record, so a failed open returns without handing back a
    // half-filled one.
    C1Sections sections(config);
    if (!ReadChipConfig(path, sections, diagnostics))
        return std::nullopt;
    return config;
}

const char* CheckC1Config(const C1Config& config)
{
    if (config.m_reservedSectors.empty())
        return kC1NoReservedSector;
    if (config.m_lineMode != 1 && config.m_lineMode != 2 && config.m_lineMode != 4)
        return kC1LineModeOutOfRange;
    if (config.m_spiNumber > 1)
        return kC1SpiNumberOutOfRange;
    if (config.m_chipSelect > 1)
        return kC1ChipSelectOutOfRange;
    // Passes 1 to 0x10000: the default 0x10000 less 1 is 0xFFFF, just within the limit, while
    // 0x10001 gives 0x10000 and fails.
    if (config.m_sectorSize - 1u > 0xFFFFu)  // 0 wraps round and fails too
        return kC1SectorSizeOutOfRange;
    return nullptr;
}

} // namespace tavro
