#pragma once
// The A1 programmer: a block writer fed with fixed-length packets. It reads its
// configuration key by key, greets the boot firmware with the chip type, sends
// the data file as packets from the start address (each announced by a header,
// cut into 64-byte small packets and acknowledged twice) and compares one
// 16-bit sum over the written region. Every failure is shown where it happens;
// Update then returns false.
//
// Its CommonUsb also serves on its own, for the run's final status command and
// the presence check.

#include "common/RunUi.h"
#include "lang/Ini.h"
#include "usb/CommonUsb.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

class CPcWriter : public CommonUsb {
public:
    CPcWriter(HidBackend& hid, Clock& clock);

    // True when the data file was written and its sum verified by the instrument.
    // Leaves the device open; the caller closes it.
    bool Update(const std::string& dataPath);

    // Reads and checks every key; false after showing the first problem. Falls
    // back to "A1.ini" beside the executable when no path is set.
    bool ReadConfigFile();
    bool TransferData(const std::string& dataPath);
    bool VerifyChecksum();

    // kInvalidNumber when the text is not a size (decimal, optional K or M) or
    // not an address (decimal, "0X" prefix or "H" suffix for hexadecimal).
    static uint32_t ParseSize(const std::string& text);
    static uint32_t ParseAddress(const std::string& text);
    static constexpr uint32_t kInvalidNumber = 0xFFFFFFFF;

    RunUi* m_hNotifyWnd = nullptr;
    std::string m_strConfigPath;

    // Configuration, read anew at every run.
    uint32_t m_chipType = 0;
    uint32_t m_chipSize = 0;
    uint32_t m_startAddress = 0;
    uint32_t m_packetLength = 0x10000;
    uint32_t m_timeOver = 0;  // checked for its form only; no step uses it

    // State of a run.
    uint32_t m_bytesSent = 0;
    uint16_t m_fileSum = 0;

private:
    bool Handshake();
    bool SendPacket(const std::vector<uint8_t>& data, uint32_t offset, uint32_t length, uint32_t address,
                    int packetNumber);
    bool SendSmallPackets(const uint8_t* packet, uint32_t length, int packetNumber);
    bool EnsureOpen();
    bool SendWhole(const uint8_t* message, size_t length);
    void ShowMessage(const std::string& text);

    CIni m_ini;
};

} // namespace tavro
