#include "programmers/CPcWriter.h"

#include "common/Paths.h"
#include "common/Wire.h"
#include "protocol/Checksums.h"
#include "protocol/BootFirmware.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace tavro {

namespace {

constexpr const char* kChipInfo = "Chip Info";
constexpr const char* kTransmissionInfo = "Transmission Info";

constexpr int kHandshakeAttempts = 11;
constexpr uint64_t kHandshakeReplyWaitMs = 50;
constexpr int kPacketSendings = 12;  // the first and 11 more while the sum is refused
constexpr uint32_t kSmallPacketLength = 64;
// The header's 16-bit length field carries 65536 as 0; nothing longer fits.
constexpr uint32_t kLargestPacket = 0x10000;
// The instrument gets this long per whole KiB of the packet length before the
// header's echo is read.
constexpr uint64_t kWaitPerKiBMs = 100;

bool IsDecimalText(std::string_view text)
{
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Leading digits in the given base; a value that does not fit in 32 bits gives
// 0xFFFFFFFF, which is also the invalid mark.
uint32_t Convert(std::string_view text, int base)
{
    uint64_t value = 0;
    for (char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0 || digit >= base)
            break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFu)
            return CPcWriter::kInvalidNumber;
    }
    return static_cast<uint32_t>(value);
}

// A negative size, address or count can only do harm, so a leading "-" makes
// the text invalid instead of being taken modulo 2^32.
bool IsNegative(std::string_view text) { return !text.empty() && text.front() == '-'; }

std::string UpperCased(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A directory is not a file to read: say so instead of failing later.
bool IsExistingFile(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec);
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string Packet(int number) { return ": Packet " + std::to_string(number); }

} // namespace

CPcWriter::CPcWriter(HidBackend& hid, Clock& clock) : CommonUsb(hid, clock) {}

void CPcWriter::ShowMessage(const std::string& text)
{
    if (m_hNotifyWnd)
        m_hNotifyWnd->ShowMessage(text, kApplicationCaption, MessageIcon::None);
}

bool CPcWriter::EnsureOpen() { return m_bOpen || OpenDevice(); }

bool CPcWriter::SendWhole(const uint8_t* message, size_t length)
{
    return WriteData(message, static_cast<uint32_t>(length)) == static_cast<int32_t>(length);
}

// ---------------------------------------------------------------------------
// Configuration

uint32_t CPcWriter::ParseSize(const std::string& text)
{
    if (IsNegative(text))
        return kInvalidNumber;
    if (IsDecimalText(text))
        return Convert(text, 10);
    const char suffix = text.back();
    if (suffix != 'K' && suffix != 'M')
        return kInvalidNumber;
    const std::string_view number = std::string_view(text).substr(0, text.size() - 1);
    if (!IsDecimalText(number))
        return kInvalidNumber;
    const uint64_t value = static_cast<uint64_t>(Convert(number, 10)) << (suffix == 'K' ? 10 : 20);
    // A size that does not fit in 32 bits would wrap to an arbitrary capacity.
    if (value > 0xFFFFFFFFu)
        return kInvalidNumber;
    return static_cast<uint32_t>(value);
}

uint32_t CPcWriter::ParseAddress(const std::string& text)
{
    if (IsNegative(text))
        return kInvalidNumber;
    if (IsDecimalText(text))
        return Convert(text, 10);
    if (text.starts_with("0X"))
        return Convert(std::string_view(text).substr(2), 16);
    if (text.back() == 'H')
        return Convert(std::string_view(text).substr(0, text.size() - 1), 16);
    return kInvalidNumber;
}

bool CPcWriter::ReadConfigFile()
{
    if (m_strConfigPath.empty())
        m_strConfigPath = GetAppDirectory() + "A1.ini";
    if (!IsExistingFile(m_strConfigPath)) {
        ShowMessage("Can't find Configure.ini under app directory");
        return false;
    }
    m_ini.SetFilePath(m_strConfigPath);

    const std::string chipType = m_ini.ReadValue(kChipInfo, "Chip Type");
    if (!IsDecimalText(chipType) || IsNegative(chipType)) {
        ShowMessage("The value of chip type in configure.ini must be a decimal number");
        return false;
    }
    m_chipType = Convert(chipType, 10);

    m_chipSize = ParseSize(UpperCased(m_ini.ReadValue(kChipInfo, "Chip Size")));
    if (m_chipSize == kInvalidNumber) {
        ShowMessage("Invalid format of chip size in configure.ini");
        return false;
    }

    // In this section "Chip Name" holds the start address.
    m_startAddress = ParseAddress(UpperCased(m_ini.ReadValue(kTransmissionInfo, "Chip Name")));
    if (m_startAddress == kInvalidNumber) {
        ShowMessage("Invalid format of start address in configure.ini");
        return false;
    }

    m_packetLength = ParseSize(UpperCased(m_ini.ReadValue(kTransmissionInfo, "Data Length")));
    if (m_packetLength == kInvalidNumber) {
        ShowMessage("Invalid format of data length in configure.ini");
        return false;
    }
    if (m_packetLength == 0)
        m_packetLength = kLargestPacket;
    if (m_packetLength % kSmallPacketLength != 0) {
        ShowMessage("The data length in configure.ini must be multiple of 64");
        return false;
    }
    // A longer packet cannot be announced in the header: the instrument would
    // take its first 64 KiB for the whole packet.
    if (m_packetLength > kLargestPacket) {
        ShowMessage("Invalid format of data length in configure.ini");
        return false;
    }

    const std::string timeOver = m_ini.ReadValue(kTransmissionInfo, "Time Over");
    if (!IsDecimalText(timeOver) || IsNegative(timeOver)) {
        ShowMessage("The value of time over in configure.ini must be a decimal number");
        return false;
    }
    m_timeOver = Convert(timeOver, 10);
    return true;
}

// ---------------------------------------------------------------------------
// Transfer

bool CPcWriter::Update(const std::string& dataPath)
{
    if (!IsExistingFile(dataPath)) {
        ShowMessage("The data file not be exist");
        return false;
    }
    if (!ReadConfigFile()) {
        ShowMessage("Read configure file failed");
        return false;
    }
    if (!m_bOpen)
        m_bOpen = OpenDevice();
    if (!m_bOpen) {
        ShowMessage("Open usb device failed");
        ShowMessage("Handshaking failed");
        return false;
    }
    if (!Handshake())
        return false;
    if (!TransferData(dataPath)) {
        ShowMessage("data transmission failed");
        return false;
    }
    if (!VerifyChecksum()) {
        ShowMessage("Checksum of last step failed");
        return false;
    }
    return true;
}

bool CPcWriter::Handshake()
{
    const uint8_t request[boot::kHandshakeLength] = {boot::kHandshake, boot::kEntryCode[0], boot::kEntryCode[1],
                                                      static_cast<uint8_t>(m_chipType)};
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        if (!EnsureOpen() || !SendWhole(request, sizeof request)) {
            ShowMessage("Write handshaking message failed");
            ShowMessage("Handshaking failed");
            return false;
        }
        m_clock.SleepMs(kHandshakeReplyWaitMs);
        uint8_t reply = 0;
        if (ReadData(&reply, 1) == kReadComplete && reply == boot::kAccepted)
            return true;
    }
    ShowMessage("Waiting time over when reading handshaking message");
    ShowMessage("Handshaking failed");
    return false;
}

bool CPcWriter::TransferData(const std::string& dataPath)
{
    std::ifstream file(dataPath, std::ios::binary | std::ios::ate);
    if (!file)
        throw std::system_error(errno, std::generic_category(), "Cannot open the data file " + dataPath);
    const std::streamoff fileSize = file.tellg();
    if (fileSize < 0)
        throw std::runtime_error("Cannot read the data file " + dataPath);
    if (fileSize == 0) {
        ShowMessage("The file size must not be zero");
        return false;
    }
    // The instrument's side relies on twice the start address being kept free.
    // Computed without 32-bit wrap-around, so a large address cannot turn the
    // limit into a generous one.
    const int64_t capacity = static_cast<int64_t>(m_chipSize) - 2 * static_cast<int64_t>(m_startAddress);
    if (fileSize > capacity) {
        ShowMessage("The file size is large than the chip size");
        return false;
    }
    const auto size = static_cast<uint32_t>(fileSize);
    std::vector<uint8_t> data(size);
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size)))
        throw std::runtime_error("Cannot read the data file " + dataPath);
    file.close();

    m_packetLength = std::min(m_packetLength, size);
    const uint32_t packetCount = (size + m_packetLength - 1) / m_packetLength;
    m_fileSum = ByteSum16(data);
    m_bytesSent = 0;
    uint32_t address = m_startAddress;

    for (uint32_t i = 0; i < packetCount; ++i) {
        const int number = static_cast<int>(i + 1);
        const uint32_t offset = i * m_packetLength;
        const uint32_t length = std::min(m_packetLength, size - offset);
        if (!SendPacket(data, offset, length, address, number))
            return false;
        m_bytesSent += length;
        address += length;
        if (m_hNotifyWnd)
            m_hNotifyWnd->PostProgress(WM_UPDATE_PROGRESS_RANGE, packetCount, number);
    }
    return true;
}

// One packet: header and its echo, the small packets, the sum's verdict (the
// packet is sent again while the instrument refuses it), then writing ended.
bool CPcWriter::SendPacket(const std::vector<uint8_t>& data, uint32_t offset, uint32_t length, uint32_t address,
                           int packetNumber)
{
    const uint8_t* packet = data.data() + offset;
    uint8_t header[boot::kHeaderLength] = {};
    header[0] = boot::kHeader;
    wire::PutU32(&header[1], address);
    wire::PutU16(&header[5], static_cast<uint16_t>(length));
    wire::PutU16(&header[7], ByteSum16(packet, length));

    uint8_t status = 0;
    for (int sending = 1;; ++sending) {
        if (!EnsureOpen() || !SendWhole(header, sizeof header)) {
            ShowMessage("Write data message failed" + Packet(packetNumber));
            return false;
        }
        m_clock.SleepMs(m_packetLength / 1024 * kWaitPerKiBMs);
        uint8_t echo[boot::kHeaderReplyLength] = {};
        if (ReadData(echo, sizeof echo) != kReadComplete) {
            ShowMessage("Read data message failed" + Packet(packetNumber));
            return false;
        }
        if (!std::equal(std::begin(echo), std::end(echo), std::begin(header))) {
            ShowMessage("The reading data back messag is not equal to writing" + Packet(packetNumber));
            return false;
        }
        if (!SendSmallPackets(packet, length, packetNumber))
            return false;
        if (ReadData(&status, 1) != kReadComplete) {
            ShowMessage("Read back message of checksum failed" + Packet(packetNumber));
            return false;
        }
        if (status == boot::kDataAccepted)
            break;
        if (sending == kPacketSendings) {
            ShowMessage("The checksum is not matched with PC" + Packet(packetNumber));
            return false;
        }
    }

    if (ReadData(&status, 1) != kReadComplete) {
        ShowMessage("Read back message of writing end failed" + Packet(packetNumber));
        return false;
    }
    if (status != boot::kWriteEnded) {
        ShowMessage("The back message of writing end is not 0xd4" + Packet(packetNumber));
        return false;
    }
    return true;
}

bool CPcWriter::SendSmallPackets(const uint8_t* packet, uint32_t length, int packetNumber)
{
    int smallNumber = 1;
    for (uint32_t sent = 0; sent < length; sent += kSmallPacketLength, ++smallNumber) {
        const uint32_t smallLength = std::min(kSmallPacketLength, length - sent);
        if (!EnsureOpen() || !SendWhole(packet + sent, smallLength)) {
            ShowMessage("Write file data failed: Packet: " + std::to_string(packetNumber) + ", Small packet " +
                        std::to_string(smallNumber));
            return false;
        }
    }
    return true;
}

bool CPcWriter::VerifyChecksum()
{
    uint8_t request[boot::kA1ChecksumLength] = {};
    request[0] = boot::kChecksum;
    wire::PutU32(&request[1], m_startAddress);
    wire::PutU32(&request[5], m_bytesSent);
    if (!EnsureOpen() || !SendWhole(request, sizeof request)) {
        ShowMessage("Write checksum message failed");
        return false;
    }
    uint8_t reply[boot::kChecksumReplyLength] = {};
    if (ReadData(reply, sizeof reply) != kReadComplete) {
        ShowMessage("Read checksum message failed");
        return false;
    }
    const uint16_t instrumentSum = wire::GetU16(&reply[9]);
    if (instrumentSum != m_fileSum) {
        ShowMessage("The checksum can't match whith PC: " + Hex(instrumentSum) + " - " + Hex(m_fileSum));
        return false;
    }
    return true;
}

} // namespace tavro
