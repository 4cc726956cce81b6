// The A2 update protocol: handshake, then per sector an erase by bus cycles and
// programming in packs, then a checksum per sector.

#include "programmers/CA2UpdateSys.h"

#include "programmers/Greeting.h"
#include "protocol/BootFirmware.h"
#include "protocol/Checksums.h"
#include "protocol/Handshake.h"
#include "protocol/SectorRequests.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace tavro {

namespace {

// Ten failed exchanges, each followed by a wait, and twenty refusals.
constexpr GreetingRules kA2HandshakeRules{};
constexpr int kChecksumRetries = 5;

} // namespace

CA2UpdateSys::CA2UpdateSys(HidBackend& hid, Clock& clock) : Programmer(hid, clock) {}

CA2UpdateSys::CA2UpdateSys(CommonUsb& usb) : Programmer(usb) {}

// ---- configuration ----------------------------------------------------------

void CA2UpdateSys::ResetConfig()
{
    m_config = A2Config{};
    m_run = {};
}

bool CA2UpdateSys::ReadConfigFile(const std::string& path)
{
    ConfigDiagnostics diagnostics;
    // Parsed into a separate value first, so a file that cannot be opened leaves the current
    // configuration and run state alone. The diagnostics are shown in either case.
    std::optional<A2Config> config = ReadA2ConfigFile(path, diagnostics);
    if (config) {
        ResetConfig();
        m_config = std::move(*config);
    }
    ShowConfigMessages(NotifyWnd(), diagnostics);
    return config.has_value();
}

void CA2UpdateSys::ReadConfigText(const std::string& text)
{
    ConfigDiagnostics diagnostics;
    A2Config config = ReadA2ConfigText(text, diagnostics);
    ResetConfig();
    m_config = std::move(config);
    ShowConfigMessages(NotifyWnd(), diagnostics);
}

ConfigResult CA2UpdateSys::CheckConfig()
{
    const A2ConfigCheck check = CheckA2Config(m_config);
    if (check.warning)
        ShowMessage(check.warning, MessageKind::Warning);
    if (check.error)
        ShowMessage(check.error, MessageKind::Error);
    return check.result;
}

// ---- the run ----------------------------------------------------------------

uint16_t CA2UpdateSys::WordSum(const uint8_t* data, int64_t length)
{
    // Also guards the cast below, where a negative length would become a huge size.
    if (length <= 0)
        return 0;
    return ::tavro::WordSum(std::span<const uint8_t>(data, static_cast<size_t>(length)));
}

PartResult CA2UpdateSys::Update(const std::string& dataPath)
{
    // Also when the run ends early: the device is closed and the image released.
    struct EndOfRun {
        CA2UpdateSys& sys;
        ~EndOfRun()
        {
            sys.CloseDevice();
            sys.m_run.data.Close();
            sys.m_run.pack = {};
        }
    };
    bool succeeded = false;
    try {
        // Declared inside the try block so that its destructor has run before the handler or the
        // failure message: the device is closed by then, even when an exception ended the run.
        EndOfRun end{*this};
        succeeded = RunUpdate(dataPath);
    } catch (const DataFileUnreadable&) {
        return PartResult::EndedWithoutStatus;
    }
    if (!succeeded)
        ShowMessage("Update file failed", MessageKind::Error);
    return succeeded ? PartResult::Succeeded : PartResult::FailedSendStatus;
}

bool CA2UpdateSys::RunUpdate(const std::string& dataPath)
{
    m_run = {};
    if (dataPath.empty()) {
        ShowMessage("select a data file first", MessageKind::Error);
        return false;
    }
    std::error_code error;
    if (!std::filesystem::exists(dataPath, error)) {
        ShowMessage("the path of data file not exist", MessageKind::Error);
        return false;
    }

    // Has to come before LoadImage, because the ResetConfig inside it clears m_run and with it an
    // opened image. The handshake also needs the chip type read here.
    if (!ReadAndCheckConfig())
        return false;
    if (!m_usb.EnsureOpen()) {
        ShowMessage("open usb device failed", MessageKind::Error);
        return false;
    }
    if (!Handshake()) {
        ShowMessage("handshake with usb device failed", MessageKind::Error);
        return false;
    }
    if (!LoadImage(dataPath))
        return false;
    CountSectors();
    // The range is three steps per sector, so 4 sectors give 12. ProgramPass stops at 11, and 12
    // is posted below once verification has passed.
    PostProgress(WM_UPDATE_PROGRESS, 0, 3 * static_cast<int64_t>(m_run.sectorCount));
    if (!ProgramPass() || !VerifyPass())
        return false;
    PostPosition(3 * static_cast<int64_t>(m_run.sectorCount));
    return true;
}

// A warning lets the user decide; an error ends the run.
bool CA2UpdateSys::ReadAndCheckConfig()
{
    ResetConfig();
    // The result can be ignored: after the reset, a file that cannot be opened leaves the
    // defaults, and CheckConfig judges those.
    ReadConfigFile(ConfigPathOr("A2.ini"));
    switch (CheckConfig()) {
    case kConfigWarning:
        // Without a window there is nobody to ask, and the run stops as if the answer were no.
        return NotifyWnd() && NotifyWnd()->AskYesNo(kA2ContinueQuestion, "Warning", MessageIcon::Information);
    case kConfigError:
        ShowMessage("some fault errors in configure file", MessageKind::Error);
        return false;
    default:
        return true;
    }
}

// ---- transport ---------------------------------------------------------------

void CA2UpdateSys::PostPosition(int64_t position)
{
    PostProgress(WM_UPDATE_PROGRESS, 1, position);
}

bool CA2UpdateSys::Handshake()
{
    const auto request = boot::EncodeHandshake(static_cast<uint8_t>(m_config.m_chipType));
    std::array<uint8_t, boot::kHandshakeReplyLength> reply{};
    return Greet(m_usb, request, reply, kA2HandshakeRules) == GreetingResult::Accepted;
}

// ---- image and sector layout ------------------------------------------------

bool CA2UpdateSys::LoadImage(const std::string& dataPath)
{
    // The image is read as it is sent, a window at a time: its size costs no memory.
    if (!m_run.data.Open(dataPath)) {
        ShowMessage("open data file failed", MessageKind::Error);
        return false;
    }
    const int64_t length = m_run.data.Size();
    // The offset is configured in 16-bit words while the file is measured in bytes: an offset of
    // 0x100 skips 512 bytes.
    const int64_t skipped = 2 * static_cast<int64_t>(m_config.m_fileOffset);
    if (skipped > length) {
        ShowMessage("The file offset in section - [File Offset] is lager than the file size", MessageKind::Error);
        return false;
    }
    m_run.imageBase = skipped;
    m_run.imageLength = length - skipped;

    const std::vector<uint32_t>& sectors = m_config.m_sectorAddrs;
    // The distance from the first to the last sector start, plus the last sector's own size.
    // Sectors at 0, 0x8000 and 0x10000 hold 0x18000 words, so an image of up to 0x30000 bytes
    // fits. The list must not be empty here.
    const int64_t capacityWords = static_cast<int64_t>(sectors.back()) - sectors.front() +
                                  SectorBytes(static_cast<int32_t>(sectors.size()) - 1) / 2;
    if (2 * capacityWords < m_run.imageLength) {
        ShowMessage("not enough sector size", MessageKind::Error);
        return false;
    }
    return true;
}

void CA2UpdateSys::CountSectors()
{
    const std::vector<uint32_t>& sectors = m_config.m_sectorAddrs;
    const int32_t entries = static_cast<int32_t>(sectors.size());
    m_run.sectorCount = entries;
    for (int32_t i = 1; i < entries; ++i) {
        // A sector is needed if it starts before the image ends. With sectors at 0, 0x8000 and
        // 0x10000, an image of 0x10000 bytes ends where the second sector starts and needs one
        // sector; 2 bytes more make it two. This relies on ascending addresses.
        if (2 * (static_cast<int64_t>(sectors[i]) - sectors[0]) >= m_run.imageLength) {
            m_run.sectorCount = i;
            return;
        }
    }
}

uint32_t CA2UpdateSys::SectorAddress(int32_t sector) const
{
    const std::vector<uint32_t>& sectors = m_config.m_sectorAddrs;
    // An index past the end gives the last sector. With an empty list size() - 1 would wrap
    // around, so at least one entry is required.
    return sectors[std::min(static_cast<size_t>(sector), sectors.size() - 1)];
}

int64_t CA2UpdateSys::SectorBytes(int32_t sector) const
{
    const std::vector<uint32_t>& sectors = m_config.m_sectorAddrs;
    const size_t n = sectors.size();
    if (n < 2)
        return 0;
    const size_t i = std::min(static_cast<size_t>(sector), n - 1);
    // The last sector has no successor to measure against and takes the size of the one before it.
    const int64_t words = i + 1 < n ? static_cast<int64_t>(sectors[i + 1]) - sectors[i]
                                    : static_cast<int64_t>(sectors[n - 1]) - sectors[n - 2];
    return 2 * words;
}

bool CA2UpdateSys::IsReserved(int32_t sector) const
{
    const std::vector<uint32_t>& reserved = m_config.m_reservedSectors;
    // Reserved sectors are matched by start address, not by index; an address inside a sector does
    // not reserve it.
    return std::find(reserved.begin(), reserved.end(), SectorAddress(sector)) != reserved.end();
}

int64_t CA2UpdateSys::SectorShare(int32_t sector) const
{
    // bytesDone must hold the bytes of the sectors before this one. An image of 0x10002 bytes over
    // sectors of 0x8000 words leaves 2 bytes for its second sector.
    return IsLastSector(sector) ? m_run.imageLength - m_run.bytesDone : SectorBytes(sector);
}

// ---- verification pass --------------------------------------------------------

bool CA2UpdateSys::VerifyPass()
{
    // Programming has moved both counters through the image; this second walk over the same
    // sectors starts from zero.
    m_run.imagePos = 0;
    m_run.bytesDone = 0;
    for (int32_t i = 0; i < m_run.sectorCount; ++i) {
        m_usb.SafePoint();  // between sectors
        if (IsReserved(i)) {
            m_run.imagePos += SectorBytes(i);
            m_run.bytesDone += SectorBytes(i);
            continue;
        }
        const int64_t remaining = std::max<int64_t>(0, m_run.imageLength - m_run.imagePos);
        const int64_t byteCount = std::clamp<int64_t>(SectorShare(i), 0, remaining);
        // Comes after the SectorShare call, which needs the count as it stood before this sector.
        m_run.bytesDone += SectorBytes(i);
        if (!VerifySector(i, byteCount)) {
            ShowMessage("the checksum isn't right", MessageKind::Error);
            return false;
        }
        m_run.imagePos += byteCount;
    }
    return true;
}

bool CA2UpdateSys::VerifySector(int32_t sector, int64_t byteCount)
{
    uint32_t sum = 0;
    // Adds up the file's sum piece by piece. A 32-bit overflow does no harm, since the cast below
    // keeps the low 16 bits. With nothing to read the sum stays 0.
    const bool read = byteCount <= 0 ||
                      m_run.data.Scan(m_run.imageBase + m_run.imagePos, byteCount,
                                      [&sum](std::span<const uint8_t> piece) { sum += ::tavro::WordSum(piece); });
    if (!read)
        throw DataFileUnreadable();
    const auto expected = static_cast<uint16_t>(sum);
    const auto request = boot::EncodeSectorChecksum(SectorAddress(sector), static_cast<uint32_t>(byteCount / 2));
    std::array<uint8_t, boot::kChecksumReplyLength> reply{};
    // A failed send, a missing reply and a differing sum each cost one of the six attempts; the
    // file is not read again for them.
    for (int attempt = 0; attempt <= kChecksumRetries; ++attempt) {
        if (m_usb.SendWhole(request) && m_usb.ReceiveExactly(reply) && boot::DecodeChecksumSum(reply) == expected)
            return true;
    }
    return false;
}

} // namespace tavro
