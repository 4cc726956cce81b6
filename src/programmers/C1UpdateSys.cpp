// The C1 update protocol: handshake and setup, then each data sector erased,
// polled until it reads erased and written in chunks, then a checksum per
// sector. Every failure ends the part without a status.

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

C1UpdateSys::C1UpdateSys(CommonUsb& usb) : Programmer(usb) {}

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

ConfigResult C1UpdateSys::CheckConfig()
{
    const char* failed = CheckC1Config(m_config);
    if (!failed)
        return kConfigValid;
    ShowMessage(failed, MessageKind::Error);
    return kConfigError;
}

void C1UpdateSys::PostPosition(int64_t position)
{
    PostProgress(WM_UPDATE_PROGRESS, 1, position);
}

bool C1UpdateSys::IsReserved(uint32_t j) const
{
    const uint64_t address = static_cast<uint64_t>(j) * m_config.m_sectorSize;
    return address <= std::numeric_limits<uint32_t>::max() &&
           m_run.reservedSet.contains(static_cast<uint32_t>(address));
}

uint32_t C1UpdateSys::DataSectorLength(uint32_t k) const
{
    const uint32_t sectorSize = m_config.m_sectorSize;
    return k + 1 == m_run.dataSectorCount ? m_run.dataLength - k * sectorSize : sectorSize;
}

PartResult C1UpdateSys::Update(const std::string& dataPath)
{
    bool succeeded = false;
    try {
        succeeded = RunUpdate(dataPath);
    } catch (const DataFileUnreadable&) {
        // the data file went away or shrank under the run
    }
    // A failed run leaves the device open; the update run closes it.
    if (succeeded)
        CloseDevice();
    m_run = {};
    return succeeded ? PartResult::Succeeded : PartResult::EndedWithoutStatus;
}

bool C1UpdateSys::RunUpdate(const std::string& dataPath)
{
    m_run = {};
    std::error_code error;
    if (dataPath.empty() || !std::filesystem::exists(dataPath, error))
        return false;
    if (!ReadAndCheckConfig())
        return false;
    if (!m_usb.EnsureOpen() || !Handshake())
        return false;
    // The data is read as it is sent, a window at a time, so its size
    // costs no memory; the capacity is checked before anything is erased.
    if (!OpenData(dataPath) || !FitsCapacity(Setup()))
        return false;

    const uint32_t sectorSize = m_config.m_sectorSize;
    m_run.dataSectorCount =
        static_cast<uint32_t>((static_cast<uint64_t>(m_run.dataLength) + sectorSize - 1) / sectorSize);
    const int64_t sectors = m_run.dataSectorCount;
    PostProgress(WM_UPDATE_PROGRESS, 0, 4 * sectors);
    if (!EraseAndWrite() || !Verify())
        return false;
    PostPosition(4 * sectors);
    return true;
}

// A missing file leaves the previous record to be judged.
bool C1UpdateSys::ReadAndCheckConfig()
{
    ReadConfigFile(ConfigPathOr("C1.ini"));
    if (CheckConfig() == kConfigError)
        return false;
    m_run.reservedSet.insert(m_config.m_reservedSectors.begin(), m_config.m_reservedSectors.end());
    return true;
}

bool C1UpdateSys::Greet(std::span<const uint8_t> request, std::span<uint8_t> reply)
{
    return tavro::Greet(m_usb, request, reply, kGreetingRules) == GreetingResult::Accepted;
}

bool C1UpdateSys::Handshake()
{
    std::array<uint8_t, boot::kHandshakeReplyLength> reply{};
    return Greet(boot::EncodeHandshake(boot::kC1ChipType), reply);
}

bool C1UpdateSys::OpenData(const std::string& dataPath)
{
    if (!m_run.data.Open(dataPath) || static_cast<uint64_t>(m_run.data.Size()) > kLargestSpan)
        return false;
    m_run.dataLength = static_cast<uint32_t>(m_run.data.Size());
    return true;
}

// The flash capacity, or 0 when the instrument does not take the setup: the
// capacity check then refuses any data.
uint32_t C1UpdateSys::Setup()
{
    if (!m_usb.EnsureOpen())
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
    for (uint32_t j = 0; usable < m_run.dataLength; ++j) {
        span += m_config.m_sectorSize;
        if (span > kLargestSpan)
            return false;
        if (!IsReserved(j))
            usable += m_config.m_sectorSize;
    }
    return static_cast<int64_t>(static_cast<int32_t>(capacity)) >= static_cast<int64_t>(span);
}

bool C1UpdateSys::EraseAndWrite()
{
    const uint32_t n = m_run.dataSectorCount;
    int64_t p = 2;
    int failedWrites = 0;
    uint32_t j = 0;
    for (uint32_t k = 0; k < n;) {
        m_usb.SafePoint();  // between sectors
        if (IsReserved(j)) {
            ++j;
            continue;
        }
        if (!m_usb.EnsureOpen() || !EraseSector(j)) {
            PostPosition(p - 1);
            return false;
        }
        PostPosition(p - 1);
        // A sector is always written from the first byte of its data, also
        // after a failed attempt, so flash sector j holds exactly data sector k.
        m_run.dataPos = k * m_config.m_sectorSize;
        const bool written = WriteSector(j, k);
        PostPosition(p);
        if (!written) {
            // The same sector is erased and written again.
            if (++failedWrites > kMaxFailedSectorWrites)
                return false;
            continue;
        }
        failedWrites = 0;
        if (k + 1 != n)
            PostPosition(p + 1);
        ++k;
        p += 3;
        ++j;
    }
    return true;
}

bool C1UpdateSys::EraseSector(uint32_t j)
{
    const auto erase = boot::EncodeSectorErase(j * m_config.m_sectorSize);
    std::array<uint8_t, boot::kSectorEraseReplyLength> reply{};
    m_usb.SendWhole(erase);
    m_usb.ReceiveExactly(reply);  // says nothing the erase check does not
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
        if (m_usb.InstrumentLost())
            return false;
        m_usb.SendWhole(check);
        m_clock.SleepMs(kErasePollMs);
        std::array<uint8_t, boot::kEraseCheckReplyLength> reply{};
        if (m_usb.ReceiveExactly(reply) && boot::DecodeErasedWord(reply) == kErasedWord)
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
        if (m_run.dataPos > m_run.dataLength || length > m_run.dataLength - m_run.dataPos) {
            // Bytes past the data would be stale: fail the sector rather than send them.
            ShowPlainMessage(kC1CopyTooMuchData);
            return false;
        }
        const std::span<const uint8_t> chunk = m_run.data.Read(m_run.dataPos, length);
        if (chunk.size() != length)
            throw DataFileUnreadable();
        const ChunkResult result = SendChunk(address, chunk);
        if (result != ChunkResult::Failed)
            m_usb.SafePoint();  // the chunk had all its replies
        if (result == ChunkResult::Written) {
            m_run.dataPos += length;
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
    if (!m_usb.SendWhole(header) || !m_usb.ReceiveExactly(echo) || !boot::EchoesChunkHeader(header, echo))
        return ChunkResult::Failed;
    std::array<uint8_t, boot::kStatusByteLength> status{};
    if (!m_usb.SendWhole(chunk) || !m_usb.ReceiveExactly(status))
        return ChunkResult::Failed;
    return boot::StartsWith(status, boot::kDataAccepted) ? ChunkResult::Written : ChunkResult::Refused;
}

bool C1UpdateSys::Verify()
{
    const uint32_t n = m_run.dataSectorCount;
    uint32_t j = 0;
    for (uint32_t k = 0; k < n; ++j) {
        m_usb.SafePoint();  // between sectors
        if (IsReserved(j))
            continue;
        if (!VerifySector(j, k))
            return false;
        ++k;
        PostPosition(3 * static_cast<int64_t>(n) + k);
    }
    return true;
}

// True when the instrument's sum of flash sector j matches data sector k,
// within kChecksumAttempts requests sent back to back.
bool C1UpdateSys::VerifySector(uint32_t j, uint32_t k)
{
    const uint32_t length = DataSectorLength(k);
    uint32_t sum = 0;
    const bool read = m_run.data.Scan(static_cast<int64_t>(k) * m_config.m_sectorSize, length,
                                  [&sum](std::span<const uint8_t> piece) { sum += ByteSum16(piece.data(), piece.size()); });
    if (!read)
        throw DataFileUnreadable();
    const auto expected = static_cast<uint16_t>(sum);
    const auto request = boot::EncodeSectorChecksum(j * m_config.m_sectorSize, length);
    for (int attempt = 0; attempt < kChecksumAttempts; ++attempt) {
        std::array<uint8_t, boot::kChecksumReplyLength> reply{};
        if (m_usb.SendWhole(request) && m_usb.ReceiveExactly(reply) && boot::DecodeChecksumSum(reply) == expected)
            return true;
    }
    return false;
}

} // namespace tavro
