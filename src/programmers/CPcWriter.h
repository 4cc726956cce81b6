#pragma once
// The A1 programmer: a block writer fed with fixed-length packets. It reads its
// configuration (A1Config), greets the boot firmware with the chip type, sends
// the data file as packets from the start address (each announced by a header,
// cut into 64-byte small packets and acknowledged twice) and compares one
// 16-bit sum over the written region. Every failure is shown where it happens.

#include "programmers/A1Config.h"
#include "programmers/Programmer.h"
#include "protocol/A1Requests.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavro {

class CPcWriter : public Programmer {
public:
    CPcWriter(HidBackend& hid, Clock& clock);
    explicit CPcWriter(CommonUsb& usb);

    // Succeeded when the data file was written and its sum verified by the
    // instrument; EndedWithoutStatus when the file could not be read while it
    // was loaded. Leaves the device open; the caller closes it.
    PartResult Update(const std::string& dataPath);

    // Reads and checks every key: valid, or an error after showing the first
    // problem. Falls back to "A1.ini" beside the executable when no path is set.
    ConfigResult ReadConfigFile();
    const A1Config& Config() const { return m_config; }

    // The packet length of the last transfer: the configured one, or the
    // data's length when that is shorter.
    uint32_t PacketLength() const { return m_run.packetLength; }

    static uint32_t ParseSize(const std::string& text) { return ParseA1Size(text); }
    static uint32_t ParseAddress(const std::string& text) { return ParseA1Address(text); }
    static constexpr uint32_t kInvalidNumber = kA1InvalidNumber;

private:
    // What the instrument said to one sending of a packet.
    enum class PacketVerdict { Accepted, Refused, Failed };

    // State of one run, built afresh by each.
    struct Run {
        uint32_t packetLength = 0;
        uint32_t bytesSent = 0;
        uint16_t fileSum = 0;
    };

    bool Handshake();
    // The whole data file, or empty after showing why it cannot be sent; none
    // when the file cannot be read at all.
    std::optional<std::vector<uint8_t>> LoadData(const std::string& dataPath);
    bool TransferData(const std::vector<uint8_t>& data);
    bool VerifyChecksum();
    bool SendPacket(std::span<const uint8_t> packet, uint32_t address, int packetNumber);
    PacketVerdict SendPacketOnce(const boot::A1Header& header, std::span<const uint8_t> packet, int packetNumber);
    bool SendHeader(const boot::A1Header& header, int packetNumber);
    bool SendSmallPackets(std::span<const uint8_t> packet, int packetNumber);
    PacketVerdict ReadSumVerdict(int packetNumber);
    bool ReadWritingEnd(int packetNumber);

    bool ReadStatusByte(uint8_t& status);

    A1Config m_config;
    Run m_run;
};

} // namespace tavro
