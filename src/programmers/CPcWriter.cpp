/*
 * Writes a data file to an A1 part in packets and then compares the instrument's checksum with the
 * file's. Update drives the steps, and their order matters: the greeting uses the configured chip
 * type, loading checks the configured capacity, and the final check uses the byte count and sum
 * that the transfer left in m_run. A packet goes out as a header that must be echoed, then the
 * data in small pieces, then a verdict on its sum and a writing-end reply. A refused sum sends the
 * packet again, while a failed exchange ends the transfer.
 */
#include "programmers/CPcWriter.h"

#include "protocol/Checksums.h"
#include "programmers/Greeting.h"
#include "protocol/Handshake.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavro {

namespace {

// Eleven greetings in all, asked again at once while the reply is missing or
// refuses; a greeting that cannot be sent ends the handshake.
constexpr GreetingRules kA1HandshakeRules{.refusals = 10, .unsentEnds = true, .unreadIsRefusal = true};
constexpr int kPacketSendings = 12;  // the first and 11 more while the sum is refused
// The instrument gets this long per whole KiB of the packet length before the
// header's echo is read.
constexpr uint64_t kWaitPerKiBMs = 100;

// A directory is not a file to read: say so instead of failing later.
bool IsExistingFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

// The whole text of a file; a file that cannot be opened reads as one without
// any key.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string Packet(int number) { return ": Packet " + std::to_string(number); }

} // namespace

CPcWriter::CPcWriter(HidBackend& hid, Clock& clock) : Programmer(hid, clock) {}

CPcWriter::CPcWriter(CommonUsb& usb) : Programmer(usb) {}

// The span covers the one byte behind the reference, so the length constant has to be 1.
bool CPcWriter::ReadStatusByte(uint8_t& status) { return m_usb.ReceiveExactly({&status, boot::kStatusByteLength}); }

// ---------------------------------------------------------------------------
// Configuration

ConfigResult CPcWriter::ReadConfigFile()
{
    const std::string& path = ConfigPathOr("A1.ini");
    if (!IsExistingFile(path)) {
        ShowPlainMessage(kA1ConfigMissing);
        return kConfigError;
    }
    ConfigDiagnostics diagnostics;
    m_config = ReadA1Config(ReadText(path), diagnostics);
    ShowConfigMessages(NotifyWnd(), diagnostics);
    // A single diagnostic is enough to make Update stop, although m_config has already been
    // replaced by then.
    return diagnostics.empty() ? kConfigValid : kConfigError;
}

// ---------------------------------------------------------------------------
// Transfer

PartResult CPcWriter::Update(const std::string& dataPath)
{
    m_run = {};
    if (!IsExistingFile(dataPath)) {
        ShowPlainMessage("The data file not be exist");
        return PartResult::FailedSendStatus;
    }
    if (ReadConfigFile() != kConfigValid) {
        ShowPlainMessage("Read configure file failed");
        return PartResult::FailedSendStatus;
    }
    if (!m_usb.EnsureOpen()) {
        ShowPlainMessage("Open usb device failed");
        ShowPlainMessage("Handshaking failed");
        return PartResult::FailedSendStatus;
    }
    if (!Handshake())
        return PartResult::FailedSendStatus;
    // No value means the file could not be read, and the run ends without a status. An empty
    // vector means a size that LoadData has already reported; TransferData turns it down and the
    // run fails with a status.
    const std::optional<std::vector<uint8_t>> data = LoadData(dataPath);
    if (!data)
        return PartResult::EndedWithoutStatus;
    if (!TransferData(*data)) {
        ShowPlainMessage("data transmission failed");
        return PartResult::FailedSendStatus;
    }
    if (!VerifyChecksum()) {
        ShowPlainMessage("Checksum of last step failed");
        return PartResult::FailedSendStatus;
    }
    return PartResult::Succeeded;
}

bool CPcWriter::Handshake()
{
    const auto request = boot::EncodeHandshake(static_cast<uint8_t>(m_config.m_chipType));
    std::array<uint8_t, boot::kHandshakeReplyLength> reply{};
    // The two failures first show what went wrong and then share the general message below the
    // switch, so Update adds none of its own.
    switch (Greet(m_usb, request, reply, kA1HandshakeRules)) {
    case GreetingResult::Accepted:
        return true;
    case GreetingResult::NotSent:
        ShowPlainMessage("Write handshaking message failed");
        break;
    case GreetingResult::GaveUp:
        ShowPlainMessage("Waiting time over when reading handshaking message");
        break;
    }
    ShowPlainMessage("Handshaking failed");
    return false;
}

std::optional<std::vector<uint8_t>> CPcWriter::LoadData(const std::string& dataPath)
{
    // Opened at its end so that tellg gives the size; the read position goes back to 0 before the
    // data is read.
    std::ifstream file(dataPath, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff fileSize = file.tellg();
    if (fileSize < 0)
        return std::nullopt;
    if (fileSize == 0) {
        ShowPlainMessage("The file size must not be zero");
        return std::vector<uint8_t>{};
    }
    // Checked before the buffer is allocated. A file that fills the chip exactly is accepted.
    if (fileSize > A1Capacity(m_config)) {
        ShowPlainMessage("The file size is large than the chip size");
        return std::vector<uint8_t>{};
    }
    std::vector<uint8_t> data(static_cast<uint32_t>(fileSize));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
        return std::nullopt;
    return data;
}

bool CPcWriter::TransferData(const std::vector<uint8_t>& data)
{
    if (data.empty())
        return false;  // LoadData said why
    const auto size = static_cast<uint32_t>(data.size());
    // A file shorter than the configured length becomes one packet of its own size. The result is
    // a divisor below, so the configured length must not be zero.
    m_run.packetLength = std::min(m_config.m_packetLength, size);
    const uint32_t packetLength = m_run.packetLength;
    // A longer packet cannot be announced in its header: the instrument would
    // take its first 64 KiB for the whole packet.
    if (packetLength > boot::kA1LargestPacket) {
        ShowPlainMessage(kA1PacketTooLong);
        return false;
    }
    // Rounds up: 10000 bytes in packets of 4096 give 3 packets at offsets 0, 4096 and 8192, the
    // last with 1808 bytes.
    const uint32_t packetCount = (size + packetLength - 1) / packetLength;
    // Sums the bytes of the whole file for VerifyChecksum; the sum in a packet's header covers
    // that packet alone.
    m_run.fileSum = ByteSum16(data);
    uint32_t address = m_config.m_startAddress;

    for (uint32_t i = 0; i < packetCount; ++i) {
        m_usb.SafePoint();  // the greeting or the packet before has had its last reply
        const int number = static_cast<int>(i + 1);
        const uint32_t offset = i * packetLength;
        const uint32_t length = std::min(packetLength, size - offset);
        if (!SendPacket(std::span(data).subspan(offset, length), address, number))
            return false;
        // Counted once the writing-end reply has arrived, so bytesSent is the length that
        // VerifyChecksum can ask the instrument to sum.
        m_run.bytesSent += length;
        address += length;
        PostProgress(WM_UPDATE_PROGRESS_RANGE, packetCount, number);
    }
    return true;
}

// One packet: sent again while the instrument refuses its sum, then the
// writing-end reply.
bool CPcWriter::SendPacket(std::span<const uint8_t> packet, uint32_t address, int packetNumber)
{
    // Address, length and sum stay the same for a repeat, so one header serves each sending of the
    // packet.
    const boot::A1Header header =
        boot::EncodeA1Header(address, static_cast<uint32_t>(packet.size()), ByteSum16(packet));
    // Only a refusal leads to another round, and the 12th one gives up. A failed exchange returns
    // at once, its message already shown.
    for (int sending = 1;; ++sending) {
        const PacketVerdict verdict = SendPacketOnce(header, packet, packetNumber);
        if (verdict == PacketVerdict::Failed)
            return false;
        if (verdict == PacketVerdict::Accepted)
            break;
        if (sending == kPacketSendings) {
            ShowPlainMessage("The checksum is not matched with PC" + Packet(packetNumber));
            return false;
        }
    }
    return ReadWritingEnd(packetNumber);
}

// Header and its echo, the small packets, the sum's verdict.
CPcWriter::PacketVerdict CPcWriter::SendPacketOnce(const boot::A1Header& header, std::span<const uint8_t> packet,
                                                   int packetNumber)
{
    // The data follows a correctly echoed header, and the verdict is read after the last piece has
    // been sent; a failure in either step skips the rest.
    if (!SendHeader(header, packetNumber) || !SendSmallPackets(packet, packetNumber))
        return PacketVerdict::Failed;
    return ReadSumVerdict(packetNumber);
}

bool CPcWriter::SendHeader(const boot::A1Header& header, int packetNumber)
{
    if (!m_usb.SendWhole(header)) {
        ShowPlainMessage("Write data message failed" + Packet(packetNumber));
        return false;
    }
    // The wait follows the run's packet length, also before a shorter last packet.
    m_clock.SleepMs(m_run.packetLength / 1024 * kWaitPerKiBMs);
    uint8_t echo[boot::kHeaderReplyLength] = {};
    if (!m_usb.ReceiveExactly(echo)) {
        ShowPlainMessage("Read data message failed" + Packet(packetNumber));
        return false;
    }
    // Compared before any data goes out. A differing echo is a failure and not a refusal, so the
    // packet is not repeated.
    if (!boot::IsA1HeaderEcho(echo, header)) {
        ShowPlainMessage("The reading data back messag is not equal to writing" + Packet(packetNumber));
        return false;
    }
    return true;
}

bool CPcWriter::SendSmallPackets(std::span<const uint8_t> packet, int packetNumber)
{
    int smallNumber = 1;
    // The pieces go out back to back with no reply read between them, and the last one takes what
    // remains. smallNumber counts from 1 and serves the error message alone.
    for (size_t sent = 0; sent < packet.size(); sent += boot::kA1SmallPacketLength, ++smallNumber) {
        const size_t smallLength = std::min<size_t>(boot::kA1SmallPacketLength, packet.size() - sent);
        if (!m_usb.SendWhole(packet.subspan(sent, smallLength))) {
            ShowPlainMessage("Write file data failed: Packet: " + std::to_string(packetNumber) + ", Small packet " +
                        std::to_string(smallNumber));
            return false;
        }
    }
    return true;
}

CPcWriter::PacketVerdict CPcWriter::ReadSumVerdict(int packetNumber)
{
    uint8_t status = 0;
    if (!ReadStatusByte(status)) {
        ShowPlainMessage("Read back message of checksum failed" + Packet(packetNumber));
        return PacketVerdict::Failed;
    }
    // Any other byte is a refusal, which lets SendPacket repeat the packet; a missing byte is a
    // failure, which does not.
    return status == boot::kDataAccepted ? PacketVerdict::Accepted : PacketVerdict::Refused;
}

bool CPcWriter::ReadWritingEnd(int packetNumber)
{
    uint8_t status = 0;
    if (!ReadStatusByte(status)) {
        ShowPlainMessage("Read back message of writing end failed" + Packet(packetNumber));
        return false;
    }
    // An unexpected status is final here: unlike a refused sum, it does not send the packet again.
    if (status != boot::kWriteEnded) {
        ShowPlainMessage("The back message of writing end is not 0xd4" + Packet(packetNumber));
        return false;
    }
    return true;
}

bool CPcWriter::VerifyChecksum()
{
    m_usb.SafePoint();  // the last packet has had its writing-end reply
    // Asks for the sum of the range just written: bytesSent bytes from the configured start
    // address.
    const auto request = boot::EncodeA1Checksum(m_config.m_startAddress, m_run.bytesSent);
    if (!m_usb.SendWhole(request)) {
        ShowPlainMessage("Write checksum message failed");
        return false;
    }
    std::array<uint8_t, boot::kChecksumReplyLength> reply{};
    if (!m_usb.ReceiveExactly(reply)) {
        ShowPlainMessage("Read checksum message failed");
        return false;
    }
    const uint16_t instrumentSum = boot::DecodeChecksumSum(reply);
    if (instrumentSum != m_run.fileSum) {
        ShowPlainMessage("The checksum can't match whith PC: " + Hex(instrumentSum) + " - " + Hex(m_run.fileSum));
        return false;
    }
    return true;
}

} // namespace tavro
