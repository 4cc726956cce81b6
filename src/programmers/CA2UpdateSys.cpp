// The A2 update protocol: handshake, then per sector an erase by bus cycles and
// programming in packs, then a checksum per sector.

#include "programmers/CA2UpdateSys.h"

#include "common/Paths.h"
#include "common/Wire.h"
#include "protocol/Checksums.h"
#include "protocol/BootFirmware.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace tavro {

namespace {

constexpr uint64_t kHandshakeReplyWaitMs = 50;
constexpr uint64_t kFailedHandshakeWaitMs = 500;
constexpr int kMaxFailedHandshakes = 10;
constexpr int kMaxWrongHandshakeReplies = 20;
constexpr uint64_t kFirstPollWaitMs = 700;
constexpr uint64_t kPollWaitMs = 20;
constexpr int kErasedMatches = 2;
constexpr int kMaxEraseRetries = 50;
constexpr int kProgramTableRetries = 10;
constexpr int kBufferTableRetries = 5;
constexpr int kMaxPackRetries = 10;
constexpr uint64_t kRefusedPackWaitMs = 1000;
constexpr int kMaxSectorRetries = 50;
constexpr int kChecksumRetries = 5;
// Some boards map the flash so that the configured cycle addresses are
// absolute; they are recognised by their first sector.
constexpr uint32_t kAbsoluteCycleBase = 0x1400;
constexpr int32_t kCycleAckLoose = 1;
constexpr size_t kLooseDiscardLength = 64;

void PutPair(std::vector<uint8_t>& table, uint32_t address, uint32_t data)
{
    uint8_t pair[4];
    wire::PutU16(pair, static_cast<uint16_t>(address));
    wire::PutU16(pair + 2, static_cast<uint16_t>(data));
    table.insert(table.end(), pair, pair + 4);
}

void PutPairs(std::vector<uint8_t>& table, const std::vector<uint32_t>& addrs, const std::vector<uint32_t>& data)
{
    for (size_t k = 0; k < std::min(addrs.size(), data.size()); ++k)
        PutPair(table, addrs[k], data[k]);
}

uint8_t DoubledCount(uint32_t cycles) { return static_cast<uint8_t>(2 * cycles); }

} // namespace

CA2UpdateSys::CA2UpdateSys(HidBackend& hid, Clock& clock) : CommonUsb(hid, clock) {}

uint16_t CA2UpdateSys::WordSum(const uint8_t* data, int64_t length)
{
    if (length <= 0)
        return 0;
    return ::tavro::WordSum(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

bool CA2UpdateSys::Update(const std::string& dataPath)
{
    // Also on an exception (a data file that fails while being read): the
    // device is closed and the image released.
    struct EndOfRun {
        CA2UpdateSys& sys;
        ~EndOfRun()
        {
            sys.CloseDevice();
            sys.m_buffer = {};
            sys.m_pack = {};
            sys.m_image = nullptr;
        }
    };
    bool succeeded = false;
    {
        EndOfRun end{*this};
        succeeded = RunUpdate(dataPath);
    }
    if (!succeeded)
        ShowMessage("Update file failed", 1);
    return succeeded;
}

bool CA2UpdateSys::RunUpdate(const std::string& dataPath)
{
    m_image = nullptr;
    if (dataPath.empty()) {
        ShowMessage("select a data file first", 1);
        return false;
    }
    std::error_code error;
    if (!std::filesystem::exists(dataPath, error)) {
        ShowMessage("the path of data file not exist", 1);
        return false;
    }

    ResetConfig();
    if (m_strConfigPath.empty())
        m_strConfigPath = GetAppDirectory() + "A2.ini";
    ReadConfigFile(m_strConfigPath);
    switch (CheckConfig()) {
    case kA2ConfigWarning:
        if (!m_hNotifyWnd || !m_hNotifyWnd->AskYesNo(kA2ContinueQuestion, "Warning", MessageIcon::Information))
            return false;
        break;
    case kA2ConfigError:
        ShowMessage("some fault errors in configure file", 1);
        return false;
    default:
        break;
    }

    if (!EnsureOpen()) {
        ShowMessage("open usb device failed", 1);
        return false;
    }
    if (!Handshake()) {
        ShowMessage("handshake with usb device failed", 1);
        return false;
    }
    if (!LoadImage(dataPath))
        return false;
    CountSectors();
    if (m_hNotifyWnd)
        m_hNotifyWnd->PostProgress(WM_UPDATE_PROGRESS, 0, 3 * static_cast<int64_t>(m_sectorCount));
    if (!ProgramPass() || !VerifyPass())
        return false;
    PostPosition(3 * static_cast<int64_t>(m_sectorCount));
    return true;
}

// ---- transport ---------------------------------------------------------------

bool CA2UpdateSys::EnsureOpen()
{
    if (!m_bOpen)
        m_bOpen = OpenDevice();
    return m_bOpen;
}

bool CA2UpdateSys::Send(const std::vector<uint8_t>& message)
{
    return EnsureOpen() &&
           WriteData(message.data(), static_cast<uint32_t>(message.size())) == static_cast<int32_t>(message.size());
}

bool CA2UpdateSys::Receive(uint8_t* reply, size_t length)
{
    return EnsureOpen() && ReadData(reply, static_cast<uint32_t>(length)) == kReadComplete;
}

void CA2UpdateSys::PostPosition(int64_t position)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->PostProgress(WM_UPDATE_PROGRESS, 1, position);
}

void CA2UpdateSys::ShowFrameworkMessage(const std::string& text)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->ShowMessage(text, kApplicationCaption, MessageIcon::None);
}

bool CA2UpdateSys::Handshake()
{
    const std::vector<uint8_t> request = {boot::kHandshake, boot::kEntryCode[0], boot::kEntryCode[1],
                                          static_cast<uint8_t>(m_chipType)};
    int failedExchanges = 0;
    int wrongReplies = 0;
    for (;;) {
        const bool sent = Send(request);
        m_clock.SleepMs(kHandshakeReplyWaitMs);
        uint8_t reply = 0;
        if (!sent || !Receive(&reply, boot::kHandshakeReplyLength)) {
            if (++failedExchanges > kMaxFailedHandshakes)
                return false;
            m_clock.SleepMs(kFailedHandshakeWaitMs);
            continue;
        }
        if (reply == boot::kAccepted)
            return true;
        if (++wrongReplies > kMaxWrongHandshakeReplies)
            return false;
    }
}

// ---- image and sector layout ------------------------------------------------

bool CA2UpdateSys::LoadImage(const std::string& dataPath)
{
    std::error_code error;
    std::ifstream file;
    if (!std::filesystem::is_directory(dataPath, error))
        file.open(dataPath, std::ios::binary);
    if (!file.is_open()) {
        ShowMessage("open data file failed", 1);
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff length = file.tellg();
    file.seekg(0, std::ios::beg);
    if (length < 0 || !file)
        throw std::runtime_error("the data file could not be read");

    const int64_t skipped = 2 * static_cast<int64_t>(m_fileOffset);
    if (skipped > length) {
        ShowMessage("The file offset in section - [File Offset] is lager than the file size", 1);
        return false;
    }
    m_fileLength = length;
    m_imageLength = length - skipped;

    // Checked before the file is read, so that an image that cannot fit is
    // never loaded into memory.
    const int64_t capacityWords = static_cast<int64_t>(m_sectorAddrs.back()) - m_sectorAddrs.front() +
                                  SectorBytes(static_cast<int32_t>(m_sectorAddrs.size()) - 1) / 2;
    if (2 * capacityWords < m_imageLength) {
        ShowMessage("not enough sector size", 1);
        return false;
    }

    m_buffer.resize(static_cast<size_t>(length));
    if (!file.read(reinterpret_cast<char*>(m_buffer.data()), length))
        throw std::runtime_error("the data file could not be read");
    m_image = m_buffer.data() + skipped;
    return true;
}

void CA2UpdateSys::CountSectors()
{
    const int32_t entries = static_cast<int32_t>(m_sectorAddrs.size());
    m_sectorCount = entries;
    for (int32_t i = 1; i < entries; ++i) {
        if (2 * (static_cast<int64_t>(m_sectorAddrs[i]) - m_sectorAddrs[0]) >= m_imageLength) {
            m_sectorCount = i;
            return;
        }
    }
}

uint32_t CA2UpdateSys::SectorAddress(int32_t sector) const
{
    const size_t index = std::min(static_cast<size_t>(sector), m_sectorAddrs.size() - 1);
    return m_sectorAddrs[index];
}

int64_t CA2UpdateSys::SectorBytes(int32_t sector) const
{
    const size_t n = m_sectorAddrs.size();
    if (n < 2)
        return 0;
    const size_t i = std::min(static_cast<size_t>(sector), n - 1);
    const int64_t words = i + 1 < n ? static_cast<int64_t>(m_sectorAddrs[i + 1]) - m_sectorAddrs[i]
                                    : static_cast<int64_t>(m_sectorAddrs[n - 1]) - m_sectorAddrs[n - 2];
    return 2 * words;
}

bool CA2UpdateSys::IsReserved(int32_t sector) const
{
    return std::find(m_reservedSectors.begin(), m_reservedSectors.end(), SectorAddress(sector)) !=
           m_reservedSectors.end();
}

int64_t CA2UpdateSys::SectorShare(int32_t sector) const
{
    return IsLastSector(sector) ? m_imageLength - m_bytesDone : SectorBytes(sector);
}

// ---- programming pass ---------------------------------------------------------

bool CA2UpdateSys::ProgramPass()
{
    for (int32_t i = 0; i < m_sectorCount; ++i) {
        if (IsReserved(i)) {
            m_imagePos += SectorBytes(i);
            m_bytesDone += SectorBytes(i);
            continue;
        }
        for (int retries = 0;;) {
            m_eraseRetries = 0;
            const int erased = EraseSector(i);
            PostPosition(3 * static_cast<int64_t>(i) + 1);
            if (!erased) {
                ShowMessage("erase the sector failed", 1);
                return false;
            }
            const int programmed =
                m_writeMode ? SendBufferTables(i) : (SendProgramCycleTable() ? ProgramSector(i) : 0);
            PostPosition(3 * static_cast<int64_t>(i) + 2);
            m_bytesDone += SectorBytes(i);
            if (programmed) {
                if (!IsLastSector(i))
                    PostPosition(3 * static_cast<int64_t>(i) + 3);
                break;
            }
            if (++retries > kMaxSectorRetries) {
                ShowMessage("write the sector failed", 1);
                return false;
            }
            m_bytesDone -= SectorBytes(i);
            m_imagePos = m_bytesDone;
        }
    }
    return true;
}

bool CA2UpdateSys::SendEraseCycles(int32_t sector)
{
    if (m_cycleAckMode != kCycleAckStrict && m_cycleAckMode != kCycleAckLoose)
        return true;  // the device erases on the erase check alone
    const uint32_t sectorAddress = SectorAddress(sector);
    const bool absolute = m_sectorAddrs.front() == kAbsoluteCycleBase;
    for (uint32_t c = 0; c < m_eraseCycles; ++c) {
        if (c >= m_eraseAddrs.size() || c >= m_eraseData.size())
            return false;
        uint32_t address = sectorAddress;
        if (c + 1 < m_eraseCycles)
            address = absolute ? m_eraseAddrs[c] : m_eraseAddrs[c] + sectorAddress;
        std::vector<uint8_t> command(boot::kBusCycleLength);
        command[0] = boot::kBusCycle;
        wire::PutU32(&command[1], address);
        wire::PutU16(&command[5], static_cast<uint16_t>(m_eraseData[c]));
        std::array<uint8_t, boot::kBusCycleReplyLength> reply{};
        const bool sent = Send(command);
        const bool answered = Receive(reply.data(), reply.size());
        if (m_cycleAckMode == kCycleAckStrict && !(sent && answered))
            return false;
    }
    return true;
}

bool CA2UpdateSys::PollErased(int32_t sector, bool first)
{
    std::vector<uint8_t> request(boot::kEraseCheckLength);
    request[0] = boot::kEraseCheck;
    wire::PutU32(&request[1], SectorAddress(sector));
    Send(request);  // a lost request shows as an unanswered poll
    m_clock.SleepMs(first ? kFirstPollWaitMs : kPollWaitMs);
    std::array<uint8_t, boot::kEraseCheckReplyLength> reply{};
    if (!Receive(reply.data(), reply.size()))
        return false;
    return wire::GetU16(&reply[5]) == m_erasedData;
}

int CA2UpdateSys::EraseSector(int32_t sector)
{
    // An erase that runs past its time limit starts the erase again and keeps
    // polling once that restart has ended; each restart polls with its own
    // elapsed time. The restarts are kept on an explicit stack, bounded by
    // the shared restart limit.
    struct Erase {
        uint64_t elapsedMs = 0;
        int matches = 0;
        bool polled = false;
    };
    if (!SendEraseCycles(sector))
        return 0;
    std::vector<Erase> erases(1);
    for (;;) {
        Erase& erase = erases.back();
        const bool first = !erase.polled;
        erase.polled = true;
        erase.matches = PollErased(sector, first) ? erase.matches + 1 : 0;
        int result = -1;  // still running
        if (erase.matches == kErasedMatches) {
            result = 1;
        } else {
            erase.elapsedMs += first ? kFirstPollWaitMs : kPollWaitMs;
            if (erase.elapsedMs > m_maxSectorEraseTime) {
                if (++m_eraseRetries > kMaxEraseRetries) {
                    result = 0;
                } else {
                    if (m_cycleAckMode == kCycleAckLoose) {
                        std::array<uint8_t, kLooseDiscardLength> stale{};
                        Receive(stale.data(), stale.size());
                    }
                    // A restart whose cycles fail ends at once; this erase polls on.
                    if (SendEraseCycles(sector))
                        erases.emplace_back();
                }
            }
        }
        if (result >= 0) {
            erases.pop_back();
            if (erases.empty())
                return result;
        }
    }
}

// ---- tables and packs ----------------------------------------------------------

std::vector<uint8_t> CA2UpdateSys::ProgramCycleTable() const
{
    std::vector<uint8_t> table = {boot::kProgramTable, DoubledCount(m_programCycles)};
    PutPairs(table, m_programAddrs, m_programData);
    return table;
}

std::vector<uint8_t> CA2UpdateSys::WriteBufferTable() const
{
    std::vector<uint8_t> table = {boot::kWriteBufferTable,
                                  DoubledCount(m_writeBufferCycles),
                                  static_cast<uint8_t>(m_writeBufferCount),
                                  static_cast<uint8_t>(m_writeBufferPa1),
                                  static_cast<uint8_t>(m_writeBufferPa2),
                                  static_cast<uint8_t>(m_writeBufferSa1),
                                  static_cast<uint8_t>(m_writeBufferSa2)};
    PutPairs(table, m_writeBufferAddrs, m_writeBufferData);
    return table;
}

std::vector<uint8_t> CA2UpdateSys::ProgramBufferTable() const
{
    std::vector<uint8_t> table = {boot::kProgramBufferTable, DoubledCount(m_programBufferCycles),
                                  static_cast<uint8_t>(m_programBufferSa1),
                                  static_cast<uint8_t>(m_programBufferSa2)};
    PutPairs(table, m_programBufferAddrs, m_programBufferData);
    return table;
}

bool CA2UpdateSys::SendEchoedTable(const std::vector<uint8_t>& table, int maxRetries)
{
    std::vector<uint8_t> echo(table.size());
    for (int retries = 0;;) {
        if (!Send(table) || !Receive(echo.data(), echo.size()))
            return false;
        if (echo == table)
            return true;
        if (++retries > maxRetries)
            return false;
    }
}

bool CA2UpdateSys::SendProgramCycleTable() { return SendEchoedTable(ProgramCycleTable(), kProgramTableRetries); }

int CA2UpdateSys::SendBufferTables(int32_t sector)
{
    if (!SendEchoedTable(WriteBufferTable(), kBufferTableRetries) ||
        !SendEchoedTable(ProgramBufferTable(), kBufferTableRetries))
        return 0;
    return ProgramSector(sector);
}

CA2UpdateSys::PackResult CA2UpdateSys::SendPack(uint32_t address, uint32_t words)
{
    std::vector<uint8_t> header(boot::kHeaderLength, 0);
    header[0] = boot::kHeader;
    wire::PutU32(&header[1], address);
    wire::PutU16(&header[5], static_cast<uint16_t>(words));
    wire::PutU16(&header[7], WordSum(m_pack.data(), static_cast<int64_t>(m_pack.size())));
    std::array<uint8_t, boot::kHeaderReplyLength> echo{};
    if (!Send(header) || !Receive(echo.data(), echo.size()))
        return PackResult::Failed;
    if (!std::equal(header.begin(), header.begin() + 9, echo.begin()))
        return PackResult::Failed;

    uint8_t status = 0;
    if (!Send(m_pack) || !Receive(&status, boot::kStatusByteLength))
        return PackResult::Failed;
    if (status != boot::kDataAccepted)
        return PackResult::Refused;
    if (!Receive(&status, boot::kStatusByteLength) || status != boot::kWriteEnded)
        return PackResult::Failed;
    return PackResult::Written;
}

int CA2UpdateSys::ProgramSector(int32_t sector)
{
    uint32_t address = SectorAddress(sector);
    const int64_t byteCount = SectorShare(sector);
    if (byteCount < 0 || m_blockSize == 0)
        return 0;  // nothing sane to send
    const int64_t words = byteCount / 2;
    const int64_t packs = (words + m_blockSize - 1) / m_blockSize;
    for (int64_t p = 0; p < packs; ++p) {
        const uint32_t packWords =
            static_cast<uint32_t>(p + 1 < packs ? m_blockSize : words - p * static_cast<int64_t>(m_blockSize));
        const int64_t packBytes = 2 * static_cast<int64_t>(packWords);
        for (int retries = 0;;) {
            const int64_t packStart = m_imagePos;
            if (m_imagePos < 0 || m_imagePos + packBytes > m_imageLength) {
                // Sending the previous pack's bytes again would write wrong
                // data; the sector fails and is tried afresh.
                ShowFrameworkMessage(kA2CopyTooMuchData);
                m_imagePos += packBytes;
                return 0;
            }
            m_pack.assign(m_image + m_imagePos, m_image + m_imagePos + packBytes);
            m_imagePos += packBytes;
            const PackResult result = SendPack(address, packWords);
            if (result == PackResult::Written) {
                address += packWords;
                break;
            }
            if (result == PackResult::Failed || ++retries > kMaxPackRetries)
                return 0;
            m_imagePos = packStart;
            m_clock.SleepMs(kRefusedPackWaitMs);
        }
    }
    return 1;
}

// ---- verification pass --------------------------------------------------------

bool CA2UpdateSys::VerifyPass()
{
    m_imagePos = 0;
    m_bytesDone = 0;
    for (int32_t i = 0; i < m_sectorCount; ++i) {
        if (IsReserved(i)) {
            m_imagePos += SectorBytes(i);
            m_bytesDone += SectorBytes(i);
            continue;
        }
        const int64_t remaining = std::max<int64_t>(0, m_imageLength - m_imagePos);
        const int64_t byteCount = std::clamp<int64_t>(SectorShare(i), 0, remaining);
        m_bytesDone += SectorBytes(i);
        if (!VerifySector(i, byteCount)) {
            ShowMessage("the checksum isn't right", 1);
            return false;
        }
        m_imagePos += byteCount;
    }
    return true;
}

bool CA2UpdateSys::VerifySector(int32_t sector, int64_t byteCount)
{
    const uint16_t expected = byteCount > 0 ? WordSum(m_image + m_imagePos, byteCount) : 0;
    std::vector<uint8_t> request(boot::kA2ChecksumLength, 0);
    request[0] = boot::kChecksum;
    wire::PutU32(&request[1], SectorAddress(sector));
    wire::PutU32(&request[5], static_cast<uint32_t>(byteCount / 2));
    std::array<uint8_t, boot::kChecksumReplyLength> reply{};
    for (int attempt = 0; attempt <= kChecksumRetries; ++attempt) {
        if (Send(request) && Receive(reply.data(), reply.size()) && wire::GetU16(&reply[9]) == expected)
            return true;
    }
    return false;
}

} // namespace tavro
