#pragma once
// The A1 programmer: a block writer fed with fixed-length packets. It reads its
// configuration (A1Config), greets the boot firmware with the chip type, sends
// the data file as packets from the start address (each announced by a header,
// cut into 64-byte small packets and acknowledged twice) and compares one
// 16-bit sum over the written region. Every failure is shown where it happens;
// Update then returns false.
//
// Its CommonUsb also serves on its own, for the run's final status command and
// the presence check.

#include "programmers/A1Config.h"
#include "programmers/Programmer.h"
#include "protocol/A1Requests.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tavro {

class CPcWriter : public Programmer {
public:
    CPcWriter(HidBackend& hid, Clock& clock);

    // True when the data file was written and its sum verified by the instrument.
    // Leaves the device open; the caller closes it.
    bool Update(const std::string& dataPath);

    // Reads and checks every key; false after showing the first problem. Falls
    // back to "A1.ini" beside the executable when no path is set.
    bool ReadConfigFile();
    const A1Config& Config() const { return m_config; }
    bool TransferData(const std::string& dataPath);
    bool VerifyChecksum();

    // The packet length of the last transfer: the configured one, or the
    // data's length when that is shorter.
    uint32_t PacketLength() const { return m_packetLength; }

    static uint32_t ParseSize(const std::string& text) { return ParseA1Size(text); }
    static uint32_t ParseAddress(const std::string& text) { return ParseA1Address(text); }
    static constexpr uint32_t kInvalidNumber = kA1InvalidNumber;

private:
    // What the instrument said to one sending of a packet.
    enum class PacketVerdict { Accepted, Refused, Failed };

    bool Handshake();
    // The whole data file, or empty after showing why it cannot be sent.
    std::vector<uint8_t> LoadData(const std::string& dataPath);
    bool SendPacket(std::span<const uint8_t> packet, uint32_t address, int packetNumber);
    PacketVerdict SendPacketOnce(const boot::A1Header& header, std::span<const uint8_t> packet, int packetNumber);
    bool SendHeader(const boot::A1Header& header, int packetNumber);
    bool SendSmallPackets(std::span<const uint8_t> packet, int packetNumber);
    PacketVerdict ReadSumVerdict(int packetNumber);
    bool ReadWritingEnd(int packetNumber);

    bool ReadStatusByte(uint8_t& status);

    A1Config m_config;

    // State of a run.
    uint32_t m_packetLength = 0;
    uint32_t m_bytesSent = 0;
    uint16_t m_fileSum = 0;
};

} // namespace tavro
