// The C1 update protocol: handshake and setup, then each data sector erased,
// polled until it reads erased and written in chunks, then a checksum per
// sector. Every failure leaves by throwing kC1UpdateFailed.

#include "programmers/C1UpdateSys.h"

#include "programmers/Greeting.h"
#include "protocol/BootFirmware.h"
#include "protocol/C1Requests.h"
#include "protocol/Checksums.h"
#include "protocol/Handshake.h"
#include "protocol/SectorRequests.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>

namespace tavro {

namespace {

// Ten failed transfers, each followed by a wait, and twenty refusals; the
// reply is read whatever became of the request.
constexpr GreetingRules kGreetingRules{.readsAfterUnsent = true};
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

} // namespace

C1UpdateSys::C1UpdateSys(HidBackend& hid, Clock& clock) : Programmer(hid, clock) {}

uint16_t C1UpdateSys::ByteSum16(const uint8_t* data, size_t length) { return tavro::ByteSum16(data, length); }

bool C1UpdateSys::ReadConfigFile(const std::string& path)
{
    ConfigDiagnostics diagnostics;
    std::optional<C1Config> config = ReadC1ConfigFile(path, diagnostics);
    if (config)
        m_config = std::move(*config);
    ShowConfigMessages(NotifyWnd(), diagnostics);
    return config.has_value();
}

C1ConfigResult C1UpdateSys::CheckConfig()
{
    const char* failed = CheckC1Config(m_config);
    if (!failed)
        return kC1ConfigValid;
    ShowMessage(failed, MessageKind::Error);
    return kC1ConfigError;
}

void C1UpdateSys::Fail()
{
    ReleaseRun();
    throw kC1UpdateFailed;
}

void C1UpdateSys::ReleaseRun()
{
    m_data.Close();
    m_dataLength = 0;
    m_dataPos = 0;
    m_dataSectorCount = 0;
    m_reservedSet.clear();
}

void C1UpdateSys::PostPosition(int64_t position)
{
    PostProgress(WM_UPDATE_PROGRESS, 1, position);
}

bool C1UpdateSys::IsReserved(uint32_t j) const
{
    const uint64_t address = static_cast<uint64_t>(j) * m_config.m_sectorSize;
    return address <= std::numeric_limits<uint32_t>::max() && m_reservedSet.contains(static_cast<uint32_t>(address));
}

uint32_t C1UpdateSys::DataSectorLength(uint32_t k) const
{
    const uint32_t sectorSize = m_config.m_sectorSize;
    return k + 1 == m_dataSectorCount ? m_dataLength - k * sectorSize : sectorSize;
}

bool C1UpdateSys::Update(const std::string& dataPath)
{
    ReleaseRun();
    std::error_code error;
    if (dataPath.empty() || !std::filesystem::exists(dataPath, error))
        Fail();

    if (!ReadAndCheckConfig())
        Fail();
    if (!EnsureOpen() || !Handshake())
        Fail();
    // The data is read as it is sent, a window at a time, so its size
    // costs no memory; the capacity is checked before anything is erased.
    if (!OpenData(dataPath) || !FitsCapacity(Setup()))
        Fail();

    const uint32_t sectorSize = m_config.m_sectorSize;
    m_dataSectorCount = static_cast<uint32_t>((static_cast<uint64_t>(m_dataLength) + sectorSize - 1) / sectorSize);
    const int64_t sectors = m_dataSectorCount;
    PostProgress(WM_UPDATE_PROGRESS, 0, 4 * sectors);
    EraseAndWrite();
    Verify();
    PostPosition(4 * sectors);
    CloseDevice();
    ReleaseRun();
    return true;
}

// A missing file leaves the previous record to be judged.
bool C1UpdateSys::ReadAndCheckConfig()
{
    ReadConfigFile(ConfigPathOr("C1.ini"));
    if (CheckConfig() == kC1ConfigError)
        return false;
    m_reservedSet.insert(m_config.m_reservedSectors.begin(), m_config.m_reservedSectors.end());
    return true;
}

bool C1UpdateSys::Greet(std::span<const uint8_t> request, std::span<uint8_t> reply)
{
    return tavro::Greet(*this, request, reply, kGreetingRules) == GreetingResult::Accepted;
}

bool C1UpdateSys::Handshake()
{
    std::array<uint8_t, boot::kHandshakeReplyLength> reply{};
    return Greet(boot::EncodeHandshake(boot::kC1ChipType), reply);
}

bool C1UpdateSys::OpenData(const std::string& dataPath)
{
    if (!m_data.Open(dataPath) || static_cast<uint64_t>(m_data.Size()) > kLargestSpan)
        return false;
    m_dataLength = static_cast<uint32_t>(m_data.Size());
    return true;
}

// The flash capacity, or 0 when the instrument does not take the setup: the
// capacity check then refuses any data.
uint32_t C1UpdateSys::Setup()
{
    if (!EnsureOpen())
        return 0;
    const auto request = boot::EncodeSerialSetup(
        {m_config.m_spiNumber, m_config.m_chipSelect, m_config.m_lineMode, m_config.m_sectorSize});
    std::array<uint8_t, boot::kSerialSetupReplyLength> reply{};
    if (!Greet(request, reply))
        return 0;
    return boot::DecodeSetupCapacity(reply);
}

// The span is the address just past the last sector the data needs, reserved
// sectors included.
bool C1UpdateSys::FitsCapacity(uint32_t capacity) const
{
    uint64_t span = 0;
    uint64_t usable = 0;
    for (uint32_t j = 0; usable < m_dataLength; ++j) {
        span += m_config.m_sectorSize;
        if (span > kLargestSpan)
            return false;
        if (!IsReserved(j))
            usable += m_config.m_sectorSize;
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
        SafePoint();  // between sectors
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
        m_dataPos = k * m_config.m_sectorSize;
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
    const auto erase = boot::EncodeSectorErase(j * m_config.m_sectorSize);
    std::array<uint8_t, boot::kSectorEraseReplyLength> reply{};
    SendWhole(erase);
    ReceiveExactly(reply);  // says nothing the erase check does not
    return WaitUntilErased(j);
}

// Polls every 20 ms until the sector reads erased: up to the erase wait
// limit, then for a bounded number of further polls.
bool C1UpdateSys::WaitUntilErased(uint32_t j)
{
    const auto check = boot::EncodeEraseCheck(j * m_config.m_sectorSize);
    const uint64_t startedMs = m_clock.NowMs();
    int overtimePolls = 0;
    for (;;) {
        if (InstrumentLost())
            return false;
        SendWhole(check);
        m_clock.SleepMs(kErasePollMs);
        std::array<uint8_t, boot::kEraseCheckReplyLength> reply{};
        if (ReceiveExactly(reply) && boot::DecodeErasedWord(reply) == kErasedWord)
            return true;
        // Read from the clock: a poll whose reply never comes costs its read's wait.
        if (m_clock.NowMs() - startedMs <= m_eraseWaitLimit)
            continue;
        if (++overtimePolls > kEraseOvertimePolls)
            return false;
    }
}

bool C1UpdateSys::WriteSector(uint32_t j, uint32_t k)
{
    const uint32_t length = DataSectorLength(k);
    uint32_t address = j * m_config.m_sectorSize;
    for (uint32_t done = 0; done < length;) {
        const uint32_t chunk = std::min(kChunkLength, length - done);
        if (!WriteChunk(address, chunk))
            return false;
        address += chunk;
        done += chunk;
    }
    return true;
}

// Sends the chunk at the data position and moves the position past it once
// it is written; a chunk the instrument refuses is sent again after a pause,
// up to kMaxChunkRetries times.
bool C1UpdateSys::WriteChunk(uint32_t address, uint32_t length)
{
    for (int retries = 0;;) {
        if (m_dataPos > m_dataLength || length > m_dataLength - m_dataPos) {
            // Bytes past the data would be stale: fail the sector rather than send them.
            ShowPlainMessage(kC1CopyTooMuchData);
            return false;
        }
        const std::span<const uint8_t> chunk = m_data.Read(m_dataPos, length);
        if (chunk.size() != length)
            Fail();  // the data file went away or shrank under the run
        const ChunkResult result = SendChunk(address, chunk);
        if (result != ChunkResult::Failed)
            SafePoint();  // the chunk had all its replies
        if (result == ChunkResult::Written) {
            m_dataPos += length;
            return true;
        }
        if (result == ChunkResult::Failed || ++retries > kMaxChunkRetries)
            return false;
        m_clock.SleepMs(kChunkRetryWaitMs);
    }
}

C1UpdateSys::ChunkResult C1UpdateSys::SendChunk(uint32_t address, std::span<const uint8_t> chunk)
{
    const auto length = static_cast<uint32_t>(chunk.size());
    const auto header = boot::EncodeChunkHeader(address, length, ByteSum16(chunk.data(), chunk.size()));
    std::array<uint8_t, boot::kHeaderReplyLength> echo{};
    if (!SendWhole(header) || !ReceiveExactly(echo) || !boot::EchoesChunkHeader(header, echo))
        return ChunkResult::Failed;
    std::array<uint8_t, boot::kStatusByteLength> status{};
    if (!SendWhole(chunk) || !ReceiveExactly(status))
        return ChunkResult::Failed;
    return boot::StartsWith(status, boot::kDataAccepted) ? ChunkResult::Written : ChunkResult::Refused;
}

void C1UpdateSys::Verify()
{
    const uint32_t n = m_dataSectorCount;
    uint32_t j = 0;
    for (uint32_t k = 0; k < n; ++j) {
        SafePoint();  // between sectors
        if (IsReserved(j))
            continue;
        if (!VerifySector(j, k))
            Fail();
        ++k;
        PostPosition(3 * static_cast<int64_t>(n) + k);
    }
}

// True when the instrument's sum of flash sector j matches data sector k,
// within kChecksumAttempts requests sent back to back.
bool C1UpdateSys::VerifySector(uint32_t j, uint32_t k)
{
    const uint32_t length = DataSectorLength(k);
    uint32_t sum = 0;
    const bool read = m_data.Scan(static_cast<int64_t>(k) * m_config.m_sectorSize, length,
                                  [&sum](std::span<const uint8_t> piece) { sum += ByteSum16(piece.data(), piece.size()); });
    if (!read)
        Fail();
    const auto expected = static_cast<uint16_t>(sum);
    const auto request = boot::EncodeSectorChecksum(j * m_config.m_sectorSize, length);
    for (int attempt = 0; attempt < kChecksumAttempts; ++attempt) {
        std::array<uint8_t, boot::kChecksumReplyLength> reply{};
        if (SendWhole(request) && ReceiveExactly(reply) && boot::DecodeChecksumSum(reply) == expected)
            return true;
    }
    return false;
}

} // namespace tavro
