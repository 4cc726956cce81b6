// The A2 configuration: its sections, reading and checks.

#include "programmers/A2Config.h"

#include <array>
#include <sstream>

namespace tavro {

namespace {

// A cycle section: fixed keys first, then, once its gate key has been read,
// address and data lines in cycle order.
struct CycleSection {
    const char* name;
    std::vector<std::pair<const char*, uint32_t*>> fixedKeys;
    const char* gateKey;
    // Both lists belong to the A2Config that A2Sections was built on; the section only points at
    // them.
    std::vector<uint32_t>* addrs;
    std::vector<uint32_t>* data;
};

// Puts each line the reader delivers into the A2Config field for its section. It holds a reference
// to the configuration and pointers into it, so that object must outlive this one and stay where
// it is.
class A2Sections final : public ConfigSections {
public:
    explicit A2Sections(A2Config& config)
        : m_config(config),
          m_cycles{{
              {"sector erase cycle", {{"erasecycles", &config.m_eraseCycles}}, "erasecycles", &config.m_eraseAddrs,
               &config.m_eraseData},
              {"program cycle", {{"programcycles", &config.m_programCycles}}, "programcycles", &config.m_programAddrs,
               &config.m_programData},
              {"write buffer cycle",
               {{"writebuffercycles", &config.m_writeBufferCycles},
                {"writebuffercount", &config.m_writeBufferCount},
                {"writebufferpa1", &config.m_writeBufferPa1},
                {"writebufferpa2", &config.m_writeBufferPa2},
                {"writebuffersa1", &config.m_writeBufferSa1},
                {"writebuffersa2", &config.m_writeBufferSa2}},
               "writebuffersa2",
               &config.m_writeBufferAddrs,
               &config.m_writeBufferData},
              {"program buffer cycle",
               {{"programbuffercycles", &config.m_programBufferCycles},
                {"programbuffersa1", &config.m_programBufferSa1},
                {"programbuffersa2", &config.m_programBufferSa2}},
               "programbuffersa2",
               &config.m_programBufferAddrs,
               &config.m_programBufferData},
          }}
    {
    }

    // Assigns in place, so the field pointers in m_cycles stay valid. The gates are not touched
    // here; OnHeader closes them.
    void Reset() override { m_config = A2Config{}; }

    // Names are compared exactly, including the spelling "modle". A section added here also needs
    // a branch in OnLine, or its lines are accepted and dropped.
    std::optional<LineKind> KindOf(const std::string& section) const override
    {
        if (section == "chip type" || section == "write modle" || section == "block size" || section == "data")
            return LineKind::Value;
        if (section == "flash modle" || section == "reserved sector" || section == "sector address list")
            return LineKind::Item;
        if (section == "file offset" || section == "time" || section == "flash reset" || FindCycle(section))
            return LineKind::Keyed;
        return std::nullopt;
    }

    // Each header closes all gates, so a cycle section that appears a second time must give its
    // gate key again before its address and data lines count. Values already in the lists stay.
    void OnHeader(const std::string&) override { m_gates.fill(false); }

    // Sections with a single value keep the last line given, while the reserved sectors and sector
    // addresses grow by one entry per line, in file order.
    void OnLine(const ContentLine& line, ConfigDiagnostics& diagnostics) override
    {
        const std::string& s = line.section;
        if (s == "flash modle") {
            m_config.m_flashModel = line.value;
        } else if (s == "reserved sector") {
            m_config.m_reservedSectors.push_back(ParseNumber(line.value, &diagnostics));
        } else if (s == "sector address list") {
            m_config.m_sectorAddrs.push_back(ParseNumber(line.value, &diagnostics));
        } else if (s == "chip type") {
            m_config.m_chipType = ParseNumber(line.value, &diagnostics);
        } else if (s == "write modle") {
            m_config.m_writeMode = ParseNumber(line.value, &diagnostics) != 0;
        } else if (s == "block size") {
            m_config.m_blockSize = ParseNumber(line.value, &diagnostics);
        } else if (s == "data") {
            m_config.m_erasedData = ParseNumber(line.value, &diagnostics);
        } else if (s == "file offset") {
            // The result of StoreKey is ignored in these keyed sections, so an unknown key is
            // skipped without a message.
            StoreKey(line, diagnostics, {{"fileoffset", &m_config.m_fileOffset}});
        } else if (s == "time") {
            StoreKey(line, diagnostics,
                     {{"maxwriteback", &m_config.m_maxWriteBack}, {"maxsectorerasetime", &m_config.m_maxSectorEraseTime}});
        } else if (s == "flash reset") {
            StoreKey(line, diagnostics, {{"resetaddr", &m_config.m_resetAddr}, {"resetdata", &m_config.m_resetData}});
        } else if (const CycleSection* cycle = FindCycle(s)) {
            OnCycleLine(*cycle, line, diagnostics);
        }
    }

private:
    // Returns whether the key is one of `keys`, not whether its number was good; ParseNumber is
    // handed the diagnostics for that.
    static bool StoreKey(const ContentLine& line, ConfigDiagnostics& diagnostics,
                         const std::vector<std::pair<const char*, uint32_t*>>& keys)
    {
        for (const auto& [key, value] : keys) {
            if (line.key == key) {
                *value = ParseNumber(line.value, &diagnostics);
                return true;
            }
        }
        return false;
    }

    void OnCycleLine(const CycleSection& cycle, const ContentLine& line, ConfigDiagnostics& diagnostics)
    {
        // The gate's index is the section's position in m_cycles, so `cycle` must be an element of
        // that array, as FindCycle's results are, and never a copy.
        bool& gate = m_gates[static_cast<size_t>(&cycle - m_cycles.data())];
        if (StoreKey(line, diagnostics, cycle.fixedKeys)) {
            // Reading the key opens the gate whatever its value. In the write buffer section
            // "writebuffercycles" is stored but opens nothing; only "writebuffersa2" does. Other
            // fixed keys are still stored after the gate has opened.
            if (line.key == cycle.gateKey)
                gate = true;
            return;
        }
        if (!gate)
            return;
        // Only the presence of "addr" or "data" in the key matters. A number in the key is not
        // read, so the order of the lines decides which cycle a value belongs to. A key containing
        // both words adds its value to both lists.
        const bool isAddr = line.key.find("addr") != std::string::npos;
        const bool isData = line.key.find("data") != std::string::npos;
        if (!isAddr && !isData)
            return;
        const uint32_t value = ParseNumber(line.value, &diagnostics);
        if (isAddr)
            cycle.addrs->push_back(value);
        if (isData)
            cycle.data->push_back(value);
    }

    const CycleSection* FindCycle(const std::string& section) const
    {
        for (const CycleSection& cycle : m_cycles)
            if (section == cycle.name)
                return &cycle;
        return nullptr;
    }

    A2Config& m_config;
    std::array<CycleSection, 4> m_cycles;
    std::array<bool, 4> m_gates{};
};

// The declared count must equal both list lengths: 3 cycles with 3 addresses and 2 data values
// fail. Zero cycles with two empty lists pass.
bool CyclesMatch(uint32_t cycles, const std::vector<uint32_t>& addrs, const std::vector<uint32_t>& data)
{
    return cycles == addrs.size() && cycles == data.size();
}

// Equal neighbours fail too: 0, 0x2000, 0x2000 is refused at the third entry. Lists of no or one
// entry pass, which is why the caller tests for two entries separately.
bool StrictlyAscending(const std::vector<uint32_t>& list)
{
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i] <= list[i - 1])
            return false;
    return true;
}

} // namespace

// The configuration is returned even when diagnostics were added, so the caller has to look at
// them before using it.
A2Config ReadA2ConfigText(const std::string& text, ConfigDiagnostics& diagnostics)
{
    A2Config config;
    A2Sections sections(config);
    std::istringstream in(text);
    ReadChipConfigLines(in, sections, diagnostics);
    return config;
}

std::optional<A2Config> ReadA2ConfigFile(const std::filesystem::path& path, ConfigDiagnostics& diagnostics)
{
    A2Config config;
    A2Sections sections(config);
    if (!ReadChipConfig(path, sections, diagnostics))
        return std::nullopt;
    return config;
}

// Reports at most one error, the first failed check in table order, beside an optional warning. An
// error replaces the warning as the result, but the warning's text stays set.
A2ConfigCheck CheckA2Config(const A2Config& config)
{
    A2ConfigCheck check;
    if (config.m_flashModel.empty()) {
        check.result = kConfigWarning;
        check.warning = kA2NoFlashModel;
    }
    struct Check {
        bool passed;
        const char* message;
    };
    // Every condition is evaluated while the table is built, before the loop runs, so none may
    // rely on an earlier one having passed. Order decides the message: a block size of 0 is even
    // but is caught by the range check before it. The signed casts make a time of 0xFFFFFFFF count
    // as -1, so it is reported as not positive rather than as too long.
    const Check checks[] = {
        {!config.m_reservedSectors.empty(), kA2NoReservedSector},
        {config.m_blockSize >= 1 && config.m_blockSize <= 65536, kA2BlockSizeOutOfRange},
        {config.m_blockSize % 2 == 0, kA2BlockSizeOdd},
        {static_cast<int32_t>(config.m_maxWriteBack) > 0, kA2WriteBackTime},
        {static_cast<int32_t>(config.m_maxSectorEraseTime) > 0, kA2EraseTime},
        {config.m_maxWriteBack <= kA2MaxConfiguredWaitMs, kA2WriteBackTooLong},
        {config.m_maxSectorEraseTime <= kA2MaxConfiguredWaitMs, kA2EraseTimeTooLong},
        {CyclesMatch(config.m_eraseCycles, config.m_eraseAddrs, config.m_eraseData), kA2EraseCyclesMismatch},
        {CyclesMatch(config.m_programCycles, config.m_programAddrs, config.m_programData),
         kA2ProgramCyclesMismatch},
        {CyclesMatch(config.m_writeBufferCycles, config.m_writeBufferAddrs, config.m_writeBufferData),
         kA2WriteBufferCyclesMismatch},
        {CyclesMatch(config.m_programBufferCycles, config.m_programBufferAddrs, config.m_programBufferData),
         kA2ProgramBufferCyclesMismatch},
        {!config.m_sectorAddrs.empty(), kA2NoSectorAddress},
        {config.m_sectorAddrs.size() >= 2 && StrictlyAscending(config.m_sectorAddrs), kA2SectorListUnordered},
    };
    for (const Check& c : checks) {
        if (!c.passed) {
            check.result = kConfigError;
            check.error = c.message;
            break;
        }
    }
    return check;
}

} // namespace tavro
