#pragma once
// Programmer of A2 parts: a 16-bit parallel flash that the instrument's boot
// firmware drives with the bus cycles named in the part's configuration text.
// The host describes the cycles and sends the data in packs; the device does
// the bus work and verifies each sector by a word sum.

#include "common/ImageFile.h"
#include "programmers/A2Config.h"
#include "programmers/Programmer.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavro {

inline constexpr const char* kA2ContinueQuestion =
    "some parameters in configure file maybe not correct  \n\nare you want to continue?";
inline constexpr const char* kA2CopyTooMuchData = "Copy too much data";

// How the device acknowledges a bus write cycle command. The A2 programmer
// uses the strict mode: a cycle that is not written and answered whole fails
// the erase of its sector.
inline constexpr int32_t kCycleAckStrict = 2;

class CA2UpdateSys : public Programmer {
public:
    // Restarts of one sector's erase that runs past its time limit.
    static constexpr int kMaxEraseRetries = 50;

    CA2UpdateSys(HidBackend& hid, Clock& clock);
    explicit CA2UpdateSys(CommonUsb& usb);

    // Configuration (the text of the part, or "A2.ini" beside the executable).
    // Restores the defaults and forgets the last run.
    void ResetConfig();
    // False only when the file cannot be opened; the configuration then stays.
    bool ReadConfigFile(const std::string& path);
    // Resets the configuration and reads it from text held in memory.
    void ReadConfigText(const std::string& text);
    const A2Config& Config() const { return m_config; }
    void SetConfig(A2Config config) { m_config = std::move(config); }
    // After showing the message of the first failed check.
    ConfigResult CheckConfig();

    // Succeeded when every sector the image needs was written and verified;
    // EndedWithoutStatus when the data file could not be read while it was
    // sent. Closes the device.
    PartResult Update(const std::string& dataPath);
    // Sum of little-endian words modulo 65536; a trailing odd byte is ignored.
    static uint16_t WordSum(const uint8_t* data, int64_t length);

    // The sectors, from the first of the list on, that the last run's image needed.
    int32_t SectorCount() const { return m_run.sectorCount; }
    void SetCycleAckMode(int32_t mode) { m_cycleAckMode = mode; }

private:
    // Takes single steps on a run state placed by hand (tests only).
    friend struct A2StepProbe;

    // State of one run, built afresh by each. Byte counts are 64-bit so that
    // no sector map, however large its words, can wrap them.
    struct Run {
        ImageFile data;  // the data file, closed at the end of a run
        int64_t imageBase = 0;  // where the image starts in the file: byte 2 * m_fileOffset
        int64_t imageLength = 0;
        int64_t bytesDone = 0;
        int64_t imagePos = 0;
        int32_t sectorCount = 0;
        int32_t eraseRetries = 0;
        std::vector<uint8_t> pack;  // kept between packs, like the device's own pack buffer
    };

    bool RunUpdate(const std::string& dataPath);
    bool ReadAndCheckConfig();
    void PostPosition(int64_t position);

    bool Handshake();
    bool LoadImage(const std::string& dataPath);
    void CountSectors();
    bool ProgramPass();
    // Programs an erased sector the way the configuration's write mode says.
    StepResult ProgramErasedSector(int32_t sector);
    bool VerifyPass();
    bool VerifySector(int32_t sector, int64_t byteCount);

    StepResult EraseSector(int32_t sector);
    StepResult SendBufferTables(int32_t sector);
    StepResult ProgramSector(int32_t sector);
    bool SendEraseCycles(int32_t sector);
    // True when the poll read the erased value.
    bool PollErased(int32_t sector, bool first);
    bool SendProgramCycleTable();
    bool SendEchoedTable(const std::vector<uint8_t>& table, int maxRetries);
    // Result of one pack: written, refused by the device (send it again), or failed.
    enum class PackResult { Written, Refused, Failed };
    PackResult SendPack(uint32_t address, uint32_t words);

    uint32_t SectorAddress(int32_t sector) const;
    int64_t SectorBytes(int32_t sector) const;
    bool IsReserved(int32_t sector) const;
    bool IsLastSector(int32_t sector) const { return sector == m_run.sectorCount - 1; }
    // The image bytes sector `sector` covers: a whole sector, or what remains for the last one.
    int64_t SectorShare(int32_t sector) const;

    A2Config m_config;
    int32_t m_cycleAckMode = kCycleAckStrict;

    Run m_run;
};

} // namespace tavro
