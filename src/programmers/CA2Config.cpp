// The A2 configuration: its sections, defaults, reading and checks.

#include "programmers/CA2UpdateSys.h"
#include "programmers/ConfigSyntax.h"

#include <array>
#include <sstream>

namespace tavro {

namespace {

// A cycle section: fixed keys first, then, once its gate key has been read,
// address and data lines in cycle order.
struct CycleSection {
    const char* name;
    std::vector<std::pair<const char*, uint32_t*>> fixedKeys;
    // Must be one of fixedKeys: only a line that StoreKey has matched is compared with it, so any
    // other name would leave the gate shut and both lists empty.
    const char* gateKey;
    std::vector<uint32_t>* addrs;
    std::vector<uint32_t>* data;
};

// Writes the lines of an A2 configuration into the CA2UpdateSys it refers to. Plain sections are
// handled by name in OnLine; the four command cycle sections share one table, m_cycles, whose
// entries point at the counts and lists to fill. Each entry has a gate in m_gates that stays shut
// until its gate key is read, and OnCycleLine drops address and data lines until then.
class A2Sections final : public ConfigSections {
public:
    explicit A2Sections(CA2UpdateSys& sys)
        : m_sys(sys),
          m_cycles{{
              {"sector erase cycle", {{"erasecycles", &sys.m_eraseCycles}}, "erasecycles", &sys.m_eraseAddrs,
               &sys.m_eraseData},
              {"program cycle", {{"programcycles", &sys.m_programCycles}}, "programcycles", &sys.m_programAddrs,
               &sys.m_programData},
              {"write buffer cycle",
               {{"writebuffercycles", &sys.m_writeBufferCycles},
                {"writebuffercount", &sys.m_writeBufferCount},
                {"writebufferpa1", &sys.m_writeBufferPa1},
                {"writebufferpa2", &sys.m_writeBufferPa2},
                {"writebuffersa1", &sys.m_writeBufferSa1},
                {"writebuffersa2", &sys.m_writeBufferSa2}},
               "writebuffersa2",
               &sys.m_writeBufferAddrs,
               &sys.m_writeBufferData},
              {"program buffer cycle",
               {{"programbuffercycles", &sys.m_programBufferCycles},
                {"programbuffersa1", &sys.m_programBufferSa1},
                {"programbuffersa2", &sys.m_programBufferSa2}},
               "programbuffersa2",
               &sys.m_programBufferAddrs,
               &sys.m_programBufferData},
          }}
    {
    }

    void Reset() override { m_sys.ResetConfig(); }

    std::optional<LineKind> KindOf(const std::string& section) const override
    {
        // The names here and in OnLine have to stay in step: a section accepted here without a
        // branch there would have its lines dropped without a message.
        if (section == "chip type" || section == "write modle" || section == "block size" || section == "data")
            return LineKind::Value;
        if (section == "flash modle" || section == "reserved sector" || section == "sector address list")
            return LineKind::Item;
        if (section == "file offset" || section == "time" || section == "flash reset" || FindCycle(section))
            return LineKind::Keyed;
        return std::nullopt;
    }

    // Shuts all gates, so a section that appears again needs its gate key again. The lists are not
    // cleared: a second full "program cycle" section with 3 cycles leaves 6 addresses against a
    // count of 3, which CyclesMatch rejects.
    void OnHeader(const std::string&) override { m_gates.fill(false); }

    void OnLine(const ContentLine& line, ConfigDiagnostics& diagnostics) override
    {
        const std::string& s = line.section;
        if (s == "flash modle") {
            m_sys.m_flashModel = line.value;
        } else if (s == "reserved sector") {
            m_sys.m_reservedSectors.push_back(ParseNumber(line.value, &diagnostics));
        } else if (s == "sector address list") {
            m_sys.m_sectorAddrs.push_back(ParseNumber(line.value, &diagnostics));
        } else if (s == "chip type") {
            m_sys.m_chipType = ParseNumber(line.value, &diagnostics);
        } else if (s == "write modle") {
            m_sys.m_writeMode = ParseNumber(line.value, &diagnostics) != 0;
        } else if (s == "block size") {
            m_sys.m_blockSize = ParseNumber(line.value, &diagnostics);
        } else if (s == "data") {
            m_sys.m_erasedData = ParseNumber(line.value, &diagnostics);
        } else if (s == "file offset") {
            StoreKey(line, diagnostics, {{"fileoffset", &m_sys.m_fileOffset}});
        } else if (s == "time") {
            StoreKey(line, diagnostics,
                     {{"maxwriteback", &m_sys.m_maxWriteBack}, {"maxsectorerasetime", &m_sys.m_maxSectorEraseTime}});
        } else if (s == "flash reset") {
            StoreKey(line, diagnostics, {{"resetaddr", &m_sys.m_resetAddr}, {"resetdata", &m_sys.m_resetData}});
        } else if (const CycleSection* cycle = FindCycle(s)) {
            OnCycleLine(*cycle, line, diagnostics);
        }
    }

private:
    // Stores the value under the first key that matches exactly and tells whether one did. An
    // unknown key is skipped without a message and its value is not parsed; OnCycleLine uses the
    // false result to go on to address and data lines.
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
        // The index comes from the entry's position in m_cycles, so `cycle` must refer to an
        // element of that array, as FindCycle returns, and not to a copy.
        bool& gate = m_gates[static_cast<size_t>(&cycle - m_cycles.data())];
        if (StoreKey(line, diagnostics, cycle.fixedKeys)) {
            if (line.key == cycle.gateKey)
                gate = true;
            return;
        }
        // In "write buffer cycle" the gate key is "writebuffersa2", so an address line that
        // follows only "writebuffercycles" is ignored.
        if (!gate)
            return;
        // Only the words "addr" and "data" in the key count; a number in the key is not looked at.
        // Entries are appended in line order, so the nth address pairs with the nth data value
        // whatever their keys say.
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

    CA2UpdateSys& m_sys;
    std::array<CycleSection, 4> m_cycles;
    std::array<bool, 4> m_gates{};
};

// Both lists must have exactly as many entries as the count says; a count of 0 passes only when
// both are empty.
bool CyclesMatch(uint32_t cycles, const std::vector<uint32_t>& addrs, const std::vector<uint32_t>& data)
{
    return cycles == addrs.size() && cycles == data.size();
}

// Equal neighbours fail as well as descending ones. An empty or single-entry list passes, which is
// why CheckConfig tests for two entries separately.
bool StrictlyAscending(const std::vector<uint32_t>& list)
{
    for (size_t i = 1; i < list.size(); ++i)
        if (list[i] <= list[i - 1])
            return false;
    return true;
}

} // namespace

void CA2UpdateSys::ResetConfig()
{
    // Assigns only the A2Config base, so the other members, such as the notify window, keep their
    // values. The run's counters lie outside that base and are cleared one by one below.
    static_cast<A2Config&>(*this) = A2Config{};

    m_imageLength = 0;
    m_bytesDone = 0;
    m_imagePos = 0;
    m_sectorCount = 0;
    m_eraseRetries = 0;
}

// The result tells only whether the file was opened: syntax messages are shown but do not make it
// false.
bool CA2UpdateSys::ReadConfigFile(const std::string& path)
{
    A2Sections sections(*this);
    ConfigDiagnostics diagnostics;
    const bool opened = ReadChipConfig(path, sections, diagnostics);
    ShowConfigMessages(m_hNotifyWnd, diagnostics);
    return opened;
}

void CA2UpdateSys::ReadConfigText(const std::string& text)
{
    A2Sections sections(*this);
    // Reading only appends to the sector and cycle lists, so without this reset a second text
    // would add its entries to those of the first.
    sections.Reset();
    std::istringstream in(text);
    ConfigDiagnostics diagnostics;
    ReadChipConfigLines(in, sections, diagnostics);
    ShowConfigMessages(m_hNotifyWnd, diagnostics);
}

int CA2UpdateSys::CheckConfig()
{
    // A missing model name is only a warning, but the user's "continue" must
    // not carry an unchecked sector map or block size into the run: the
    // other checks still run after it, and an error among them wins.
    const bool warned = m_flashModel.empty();
    if (warned)
        ShowMessage(kA2NoFlashModel, 2);
    struct Check {
        bool passed;
        const char* message;
    };
    // All conditions are worked out before the loop, so each must be valid on empty lists; the
    // order decides which message is shown. A block size of 0 is even but fails the range check
    // first, while 1 is in range and fails as odd. The signed casts make wait times of 0 and of
    // 0x80000000 and above fail.
    const Check checks[] = {
        {!m_reservedSectors.empty(), kA2NoReservedSector},
        {m_blockSize >= 1 && m_blockSize <= 65536, kA2BlockSizeOutOfRange},
        {m_blockSize % 2 == 0, kA2BlockSizeOdd},
        {static_cast<int32_t>(m_maxWriteBack) > 0, kA2WriteBackTime},
        {static_cast<int32_t>(m_maxSectorEraseTime) > 0, kA2EraseTime},
        {CyclesMatch(m_eraseCycles, m_eraseAddrs, m_eraseData), kA2EraseCyclesMismatch},
        {CyclesMatch(m_programCycles, m_programAddrs, m_programData), kA2ProgramCyclesMismatch},
        {CyclesMatch(m_writeBufferCycles, m_writeBufferAddrs, m_writeBufferData), kA2WriteBufferCyclesMismatch},
        {CyclesMatch(m_programBufferCycles, m_programBufferAddrs, m_programBufferData),
         kA2ProgramBufferCyclesMismatch},
        {!m_sectorAddrs.empty(), kA2NoSectorAddress},
        {m_sectorAddrs.size() >= 2 && StrictlyAscending(m_sectorAddrs), kA2SectorListUnordered},
    };
    for (const Check& check : checks) {
        if (!check.passed) {
            ShowMessage(check.message, 1);
            return kA2ConfigError;
        }
    }
    return warned ? kA2ConfigWarning : kA2ConfigValid;
}

void CA2UpdateSys::ShowMessage(const std::string& text, int type)
{
    struct Style {
        const char* caption;
        MessageIcon icon;
    };
    // Indexed by the type argument, so the row order matters: CheckConfig passes 1 for a failed
    // check and 2 for the missing model name.
    static constexpr Style kStyles[] = {
        {"Error", MessageIcon::Error},
        {"Error", MessageIcon::Information},
        {"Warning", MessageIcon::Information},
        {"Information", MessageIcon::Information},
        {"Question", MessageIcon::Question},
    };
    // Tested before the table is indexed. With no window the message is dropped, but CheckConfig
    // still returns its result.
    if (type < 0 || type >= static_cast<int>(std::size(kStyles)) || !m_hNotifyWnd)
        return;
    const Style& style = kStyles[type];
    m_hNotifyWnd->ShowMessage(text + "  ", style.caption, style.icon);
}

} // namespace tavro
