#include "programmers/C1UpdateSys.h"

#include "common/Paths.h"
#include "common/Wire.h"
#include "protocol/Checksums.h"
#include "programmers/ConfigSyntax.h"
#include "protocol/BootFirmware.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <limits>

namespace tavro {

namespace {

constexpr uint32_t kGreetingReplyWaitMs = 50;
constexpr uint32_t kFailedTransferWaitMs = 500;
constexpr int kMaxFailedTransferWaits = 10;
constexpr int kMaxRefusedReplies = 20;
constexpr uint32_t kErasePollMs = 20;
constexpr int kEraseOvertimePolls = 50;
constexpr uint16_t kErasedWord = 0xFFFF;
constexpr uint32_t kChunkLength = boot::kC1MaxChunkLength;
constexpr int kMaxChunkRetries = 10;
constexpr uint32_t kChunkRetryWaitMs = 1000;
constexpr int kMaxFailedSectorWrites = 50;
constexpr int kChecksumAttempts = 6;
// Addresses, lengths and the data length travel as 32-bit values and the
// capacity is compared as a signed one: nothing beyond 2 GiB can be programmed.
constexpr uint64_t kLargestSpan = std::numeric_limits<int32_t>::max();

class C1Sections final : public ConfigSections {
public:
    explicit C1Sections(C1UpdateSys& record) : m_record(record) {}

    void Reset() override
    {
        m_record.m_reservedSectors.clear();
        m_record.m_lineMode = 1;
        m_record.m_spiNumber = 0;
        m_record.m_chipSelect = 0;
        m_record.m_sectorSize = 0x10000;
    }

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
            m_record.m_reservedSectors.push_back(number);
        else if (uint32_t* value = ValueOf(line.section))
            *value = number;
    }

private:
    uint32_t* ValueOf(const std::string& section) const
    {
        if (section == "line mode")
            return &m_record.m_lineMode;
        if (section == "spi number")
            return &m_record.m_spiNumber;
        if (section == "chip select number")
            return &m_record.m_chipSelect;
        if (section == "sector size")
            return &m_record.m_sectorSize;
        return nullptr;
    }

    C1UpdateSys& m_record;
};

} // namespace

C1UpdateSys::C1UpdateSys(HidBackend& hid, Clock& clock) : CommonUsb(hid, clock) {}

uint16_t C1UpdateSys::ByteSum16(const uint8_t* data, size_t length) { return tavro::ByteSum16(data, length); }

bool C1UpdateSys::ReadConfigFile(const std::string& path)
{
    C1Sections sections(*this);
    ConfigDiagnostics diagnostics;
    const bool opened = ReadChipConfig(path, sections, diagnostics);
    ShowConfigMessages(m_hNotifyWnd, diagnostics);
    return opened;
}

int C1UpdateSys::CheckConfig()
{
    const char* failed = nullptr;
    if (m_reservedSectors.empty())
        failed = kC1NoReservedSector;
    else if (m_lineMode != 1 && m_lineMode != 2 && m_lineMode != 4)
        failed = kC1LineModeOutOfRange;
    else if (m_spiNumber > 1)
        failed = kC1SpiNumberOutOfRange;
    else if (m_chipSelect > 1)
        failed = kC1ChipSelectOutOfRange;
    else if (m_sectorSize - 1u > 0xFFFFu)  // 0 wraps round and fails too
        failed = kC1SectorSizeOutOfRange;
    if (!failed)
        return 0;
    ShowMessage(failed);
    return 2;
}

void C1UpdateSys::ShowMessage(const std::string& text)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->ShowMessage(text + "  ", "Error", MessageIcon::Information);
}

void C1UpdateSys::Fail()
{
    ReleaseRun();
    throw kC1UpdateFailed;
}

void C1UpdateSys::ReleaseRun()
{
    std::vector<uint8_t>().swap(m_data);
    m_dataLength = 0;
    m_dataPos = 0;
    m_dataSectorCount = 0;
    m_reservedSet.clear();
}

void C1UpdateSys::PostPosition(int64_t position)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->PostProgress(WM_UPDATE_PROGRESS, 1, position);
}

bool C1UpdateSys::EnsureOpen()
{
    if (!m_bOpen)
        m_bOpen = OpenDevice();
    return m_bOpen;
}

bool C1UpdateSys::IsReserved(uint32_t j) const
{
    const uint64_t address = static_cast<uint64_t>(j) * m_sectorSize;
    return address <= std::numeric_limits<uint32_t>::max() && m_reservedSet.contains(static_cast<uint32_t>(address));
}

uint32_t C1UpdateSys::DataSectorLength(uint32_t k) const
{
    return k + 1 == m_dataSectorCount ? m_dataLength - k * m_sectorSize : m_sectorSize;
}

bool C1UpdateSys::Update(const std::string& dataPath)
{
    ReleaseRun();
    std::error_code error;
    if (dataPath.empty() || !std::filesystem::exists(dataPath, error))
        Fail();

    if (m_strConfigPath.empty())
        m_strConfigPath = GetAppDirectory() + "C1.ini";
    ReadConfigFile(m_strConfigPath);  // a missing file leaves the previous record to be judged
    if (CheckConfig() == 2)
        Fail();
    m_reservedSet.insert(m_reservedSectors.begin(), m_reservedSectors.end());

    if (!EnsureOpen() || !Handshake())
        Fail();
    if (!LoadData(dataPath))
        Fail();
    if (!FitsCapacity(Setup()))
        Fail();

    m_dataSectorCount = static_cast<uint32_t>((static_cast<uint64_t>(m_dataLength) + m_sectorSize - 1) / m_sectorSize);
    const int64_t sectors = m_dataSectorCount;
    if (m_hNotifyWnd)
        m_hNotifyWnd->PostProgress(WM_UPDATE_PROGRESS, 0, 4 * sectors);
    EraseAndWrite();
    Verify();
    PostPosition(4 * sectors);
    CloseDevice();
    ReleaseRun();
    return true;
}

bool C1UpdateSys::Greet(const std::vector<uint8_t>& request, std::vector<uint8_t>& reply)
{
    int failedTransferWaits = 0;
    int refusedReplies = 0;
    for (;;) {
        const bool sent = WriteData(request.data(), static_cast<uint32_t>(request.size())) ==
                          static_cast<int32_t>(request.size());
        m_clock.SleepMs(kGreetingReplyWaitMs);
        const bool read = ReadData(reply.data(), static_cast<uint32_t>(reply.size())) == kReadComplete;
        if (sent && read) {
            if (reply[0] == boot::kAccepted)
                return true;
            // A refusal comes from a live instrument: ask again at once.
            if (++refusedReplies > kMaxRefusedReplies)
                return false;
            continue;
        }
        if (failedTransferWaits >= kMaxFailedTransferWaits)
            return false;
        ++failedTransferWaits;
        m_clock.SleepMs(kFailedTransferWaitMs);
    }
}

bool C1UpdateSys::Handshake()
{
    const std::vector<uint8_t> request = {boot::kHandshake, boot::kEntryCode[0], boot::kEntryCode[1],
                                          boot::kC1ChipType};
    std::vector<uint8_t> reply(boot::kHandshakeReplyLength);
    return Greet(request, reply);
}

bool C1UpdateSys::LoadData(const std::string& dataPath)
{
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(dataPath, error);
    if (error || size > kLargestSpan)
        return false;
    std::ifstream in(dataPath, std::ios::binary);
    if (!in.is_open())
        return false;
    m_data.resize(static_cast<size_t>(size));
    if (size != 0 && !in.read(reinterpret_cast<char*>(m_data.data()), static_cast<std::streamsize>(size)))
        return false;
    m_dataLength = static_cast<uint32_t>(size);
    return true;
}

// The flash capacity, or 0 when the instrument does not take the setup: the
// capacity check then refuses any data.
uint32_t C1UpdateSys::Setup()
{
    if (!EnsureOpen())
        return 0;
    std::vector<uint8_t> request(boot::kSerialSetupLength);
    request[0] = boot::kSerialSetup;
    request[1] = static_cast<uint8_t>(m_spiNumber);
    request[2] = static_cast<uint8_t>(m_chipSelect);
    request[3] = static_cast<uint8_t>(m_lineMode);
    request[4] = static_cast<uint8_t>(m_sectorSize);
    request[5] = static_cast<uint8_t>(m_sectorSize >> 8);
    request[6] = static_cast<uint8_t>(m_sectorSize >> 16);
    std::vector<uint8_t> reply(boot::kSerialSetupReplyLength);
    if (!Greet(request, reply))
        return 0;
    return wire::GetU32(&reply[1]);
}

// The span is the address just past the last sector the data needs, reserved
// sectors included.
bool C1UpdateSys::FitsCapacity(uint32_t capacity) const
{
    uint64_t span = 0;
    uint64_t usable = 0;
    for (uint32_t j = 0; usable < m_dataLength; ++j) {
        span += m_sectorSize;
        if (span > kLargestSpan)
            return false;
        if (!IsReserved(j))
            usable += m_sectorSize;
    }
    return static_cast<int64_t>(static_cast<int32_t>(capacity)) >= static_cast<int64_t>(span);
}

void C1UpdateSys::EraseAndWrite()
{
    const uint32_t n = m_dataSectorCount;
    int64_t p = 2;
    int failedWrites = 0;
    uint32_t j = 0;
    for (uint32_t k = 0; k < n;) {
        if (IsReserved(j)) {
            ++j;
            continue;
        }
        if (!EnsureOpen() || !EraseSector(j)) {
            PostPosition(p - 1);
            Fail();
        }
        PostPosition(p - 1);
        // A sector is always written from the first byte of its data, also
        // after a failed attempt, so flash sector j holds exactly data sector k.
        m_dataPos = k * m_sectorSize;
        const bool written = WriteSector(j, k);
        PostPosition(p);
        if (!written) {
            // The same sector is erased and written again.
            if (++failedWrites > kMaxFailedSectorWrites)
                Fail();
            continue;
        }
        failedWrites = 0;
        if (k + 1 != n)
            PostPosition(p + 1);
        ++k;
        p += 3;
        ++j;
    }
}

bool C1UpdateSys::EraseSector(uint32_t j)
{
    std::array<uint8_t, boot::kSectorEraseLength> erase{boot::kSectorErase};
    wire::PutU32(&erase[1], j * m_sectorSize);
    std::array<uint8_t, boot::kSectorEraseReplyLength> eraseReply{};
    WriteData(erase.data(), erase.size());
    ReadData(eraseReply.data(), eraseReply.size());  // says nothing the erase check does not

    std::array<uint8_t, boot::kEraseCheckLength> check{boot::kEraseCheck};
    wire::PutU32(&check[1], j * m_sectorSize);
    uint32_t elapsedMs = 0;
    int overtimePolls = 0;
    for (;;) {
        if (EnsureOpen())
            WriteData(check.data(), check.size());
        m_clock.SleepMs(kErasePollMs);
        std::array<uint8_t, boot::kEraseCheckReplyLength> reply{};
        if (ReadData(reply.data(), reply.size()) == kReadComplete && wire::GetU16(&reply[5]) == kErasedWord)
            return true;
        elapsedMs += kErasePollMs;
        if (elapsedMs <= m_eraseWaitLimit)
            continue;
        if (++overtimePolls > kEraseOvertimePolls)
            return false;
    }
}

bool C1UpdateSys::WriteSector(uint32_t j, uint32_t k)
{
    const uint32_t length = DataSectorLength(k);
    uint32_t address = j * m_sectorSize;
    for (uint32_t done = 0; done < length;) {
        const uint32_t chunk = std::min(kChunkLength, length - done);
        if (!WriteChunk(address, chunk))
            return false;
        address += chunk;
        done += chunk;
    }
    return true;
}

// Sends the chunk at the data position; a chunk the instrument refuses is
// sent again after a pause, up to kMaxChunkRetries times.
bool C1UpdateSys::WriteChunk(uint32_t address, uint32_t length)
{
    for (int retries = 0;;) {
        if (m_dataPos > m_dataLength || length > m_dataLength - m_dataPos) {
            // Bytes past the data would be stale: fail the sector rather than send them.
            if (m_hNotifyWnd)
                m_hNotifyWnd->ShowMessage(kC1CopyTooMuchData, kApplicationCaption, MessageIcon::None);
            return false;
        }
        const uint8_t* chunk = m_data.data() + m_dataPos;
        const uint32_t chunkStart = m_dataPos;
        m_dataPos += length;

        std::array<uint8_t, boot::kHeaderLength> header{boot::kHeader};
        wire::PutU32(&header[1], address);
        wire::PutU32(&header[5], length);
        wire::PutU16(&header[9], ByteSum16(chunk, length));
        std::array<uint8_t, boot::kHeaderReplyLength> echo{};
        constexpr size_t kEchoed = 9;
        if (!EnsureOpen() || WriteData(header.data(), header.size()) != static_cast<int32_t>(header.size()) ||
            ReadData(echo.data(), echo.size()) != kReadComplete ||
            !std::equal(echo.begin(), echo.begin() + kEchoed, header.begin())) {
            m_dataPos = chunkStart;
            return false;
        }
        uint8_t status = 0;
        if (!EnsureOpen() || WriteData(chunk, length) != static_cast<int32_t>(length) ||
            ReadData(&status, 1) != kReadComplete) {
            m_dataPos = chunkStart;
            return false;
        }
        if (status == boot::kDataAccepted)
            return true;
        m_dataPos = chunkStart;
        if (++retries > kMaxChunkRetries)
            return false;
        m_clock.SleepMs(kChunkRetryWaitMs);
    }
}

void C1UpdateSys::Verify()
{
    const uint32_t n = m_dataSectorCount;
    uint32_t j = 0;
    for (uint32_t k = 0; k < n; ++j) {
        if (IsReserved(j))
            continue;
        const uint32_t length = DataSectorLength(k);
        const uint16_t expected = ByteSum16(m_data.data() + static_cast<size_t>(k) * m_sectorSize, length);
        std::array<uint8_t, boot::kC1ChecksumLength> request{boot::kChecksum};
        wire::PutU32(&request[1], j * m_sectorSize);
        wire::PutU32(&request[5], length);
        bool matched = false;
        for (int attempt = 0; attempt < kChecksumAttempts && !matched; ++attempt) {
            std::array<uint8_t, boot::kChecksumReplyLength> reply{};
            matched = EnsureOpen() && WriteData(request.data(), request.size()) == static_cast<int32_t>(request.size()) &&
                      ReadData(reply.data(), reply.size()) == kReadComplete && wire::GetU16(&reply[9]) == expected;
        }
        if (!matched)
            Fail();
        ++k;
        PostPosition(3 * static_cast<int64_t>(n) + k);
    }
}

} // namespace tavro
