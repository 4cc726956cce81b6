#pragma once
// Programmer of C1 parts: a serial (SPI) flash that the instrument's boot
// firmware erases and writes sector by sector on request. Every failure of
// Update ends the part without a status: the instrument is left as it is.

#include "common/ImageFile.h"
#include "programmers/C1Config.h"
#include "programmers/Programmer.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tavro {

inline constexpr const char* kC1CopyTooMuchData = "Copy too much data";

class C1UpdateSys : public Programmer {
public:
    C1UpdateSys(HidBackend& hid, Clock& clock);
    explicit C1UpdateSys(CommonUsb& usb);

    // False only when the file cannot be opened; the record then keeps its values.
    bool ReadConfigFile(const std::string& path);
    // The configuration record, kept from one run to the next.
    const C1Config& Config() const { return m_config; }
    // Valid, or an error after showing the first failed check.
    ConfigResult CheckConfig();
    // Succeeded when every data sector was written and verified, else
    // EndedWithoutStatus.
    PartResult Update(const std::string& dataPath);
    static uint16_t ByteSum16(const uint8_t* data, size_t length);

    // A 64 KiB serial-flash sector erase takes up to about 2 s by the
    // datasheets; 5 s covers it with room for slow parts and a slow link, and
    // the 50 polls allowed after the limit add at least another second.
    static constexpr uint32_t kEraseWaitLimitMs = 5000;
    // How long an erase is polled before the overtime polls begin.
    uint32_t EraseWaitLimit() const { return m_eraseWaitLimit; }
    void SetEraseWaitLimit(uint32_t limitMs) { m_eraseWaitLimit = limitMs; }

private:
    // State of one run, built afresh by each.
    struct Run {
        ImageFile data;
        uint32_t dataLength = 0;
        uint32_t dataPos = 0;
        uint32_t dataSectorCount = 0;
        std::set<uint32_t> reservedSet;
    };

    bool RunUpdate(const std::string& dataPath);
    void PostPosition(int64_t position);
    bool OpenData(const std::string& dataPath);
    bool IsReserved(uint32_t j) const;
    uint32_t DataSectorLength(uint32_t k) const;

    bool ReadAndCheckConfig();
    // The handshake and the setup: true once a reply of the expected length
    // starts with 0xF1, within the budgets for failed transfers and refusals.
    bool Greet(std::span<const uint8_t> request, std::span<uint8_t> reply);
    bool Handshake();
    uint32_t Setup();
    bool FitsCapacity(uint32_t capacity) const;
    bool EraseAndWrite();
    bool EraseSector(uint32_t j);
    bool WaitUntilErased(uint32_t j);
    // Writes data sector k into flash sector j from the data position on.
    bool WriteSector(uint32_t j, uint32_t k);
    bool WriteChunk(uint32_t address, uint32_t length);
    // Result of one chunk: written, refused by the instrument (send it again), or failed.
    enum class ChunkResult { Written, Refused, Failed };
    ChunkResult SendChunk(uint32_t address, std::span<const uint8_t> chunk);
    bool Verify();
    bool VerifySector(uint32_t j, uint32_t k);

    C1Config m_config;
    uint32_t m_eraseWaitLimit = kEraseWaitLimitMs;

    Run m_run;
};

} // namespace tavro
