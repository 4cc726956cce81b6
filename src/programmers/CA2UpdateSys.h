#pragma once
// Programmer of A2 parts: a 16-bit parallel flash that the instrument's boot
// firmware drives with the bus cycles named in the part's configuration text.
// The host describes the cycles and sends the data in packs; the device does
// the bus work and verifies each sector by a word sum.

#include "common/RunUi.h"
#include "usb/CommonUsb.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavro {

// Messages of the configuration check (ShowMessage appends two more blanks).
inline constexpr const char* kA2NoFlashModel = "there is nothing in Flash Modle  ";
inline constexpr const char* kA2NoReservedSector = "there is nothing in Reserved Sector  ";
inline constexpr const char* kA2BlockSizeOutOfRange = "the size of block is out of range   ";
inline constexpr const char* kA2BlockSizeOdd = "the block size should be a even number better  ";
inline constexpr const char* kA2WriteBackTime = "the max waiting time of writing one pack must be more than zero  ";
inline constexpr const char* kA2EraseTime = "the max waiting time of erase one sector must be more than zero  ";
inline constexpr const char* kA2EraseCyclesMismatch =
    "the sector erase cycles not matching the number of it's addr or data   ";
inline constexpr const char* kA2ProgramCyclesMismatch = "the program cycles not matching the number of it's addr or data  ";
inline constexpr const char* kA2WriteBufferCyclesMismatch =
    "the write buffer cycles not matching the number of it's addr or data  ";
inline constexpr const char* kA2ProgramBufferCyclesMismatch =
    "the program buffer cycles not matching the number of it's addr or data number  ";
inline constexpr const char* kA2NoSectorAddress = "the sector address list is empty  ";
// A single address gives its sector no size, and a descending list negative
// ones: neither describes a flash.
inline constexpr const char* kA2SectorListUnordered =
    "the sector address list needs at least two addresses in ascending order";

inline constexpr const char* kA2ContinueQuestion =
    "some parameters in configure file maybe not correct  \n\nare you want to continue?";
inline constexpr const char* kA2CopyTooMuchData = "Copy too much data";

// Results of CheckConfig.
enum A2ConfigResult : int { kA2ConfigValid = 0, kA2ConfigWarning = 1, kA2ConfigError = 2 };

// How the device acknowledges a bus write cycle command. The A2 programmer
// uses the strict mode: a cycle that is not written and answered whole fails
// the erase of its sector.
inline constexpr int32_t kCycleAckStrict = 2;

// The configuration record with its defaults, which ResetConfig restores.
// Addresses and sizes are in 16-bit words.
struct A2Config {
    uint32_t m_chipType = 1;
    std::string m_flashModel;
    bool m_writeMode = false;
    std::vector<uint32_t> m_reservedSectors;
    uint32_t m_blockSize = 4096;
    uint32_t m_fileOffset = 0;
    uint32_t m_maxWriteBack = 1000;
    uint32_t m_maxSectorEraseTime = 2000;
    uint32_t m_erasedData = 0xffff;
    uint32_t m_resetAddr = 0x3000;
    uint32_t m_resetData = 0xf0;
    uint32_t m_eraseCycles = 6;
    std::vector<uint32_t> m_eraseAddrs, m_eraseData;
    uint32_t m_programCycles = 3;
    std::vector<uint32_t> m_programAddrs, m_programData;
    uint32_t m_writeBufferCycles = 4;
    uint32_t m_writeBufferCount = 0;
    uint32_t m_writeBufferPa1 = 3;
    uint32_t m_writeBufferPa2 = 0xff;
    uint32_t m_writeBufferSa1 = 4;
    uint32_t m_writeBufferSa2 = 0xff;
    std::vector<uint32_t> m_writeBufferAddrs, m_writeBufferData;
    uint32_t m_programBufferCycles = 1;
    uint32_t m_programBufferSa1 = 1;
    uint32_t m_programBufferSa2 = 0xff;
    std::vector<uint32_t> m_programBufferAddrs, m_programBufferData;
    std::vector<uint32_t> m_sectorAddrs;
};

class CA2UpdateSys : public CommonUsb, public A2Config {
public:
    CA2UpdateSys(HidBackend& hid, Clock& clock);

    // Configuration (the text of the part, or "A2.ini" beside the executable).
    void ResetConfig();
    // False only when the file cannot be opened.
    bool ReadConfigFile(const std::string& path);
    // Resets the configuration and reads it from text held in memory.
    void ReadConfigText(const std::string& text);
    // One of A2ConfigResult, after showing the message of the first failed check.
    int CheckConfig();
    // Types 0-4 choose caption and icon; any other type shows nothing.
    void ShowMessage(const std::string& text, int type);

    // True when every sector the image needs was written and verified.
    bool Update(const std::string& dataPath);
    int EraseSector(int32_t sector);
    int SendBufferTables(int32_t sector);
    int ProgramSector(int32_t sector);
    // Sum of little-endian words modulo 65536; a trailing odd byte is ignored.
    static uint16_t WordSum(const uint8_t* data, int64_t length);

    RunUi* m_hNotifyWnd = nullptr;
    std::string m_strConfigPath;

    // State of one run. Byte counts are 64-bit so that no sector map, however
    // large its words, can wrap them.
    std::vector<uint8_t> m_buffer;  // the whole data file, released at the end of a run
    const uint8_t* m_image = nullptr;  // m_buffer from byte 2 * m_fileOffset on
    int64_t m_imageLength = 0;
    int64_t m_fileLength = 0;
    int64_t m_bytesDone = 0;
    int64_t m_imagePos = 0;
    int32_t m_sectorCount = 0;
    int32_t m_eraseRetries = 0;
    int32_t m_cycleAckMode = kCycleAckStrict;

private:
    bool RunUpdate(const std::string& dataPath);
    bool EnsureOpen();
    bool Send(const std::vector<uint8_t>& message);
    bool Receive(uint8_t* reply, size_t length);
    void PostPosition(int64_t position);
    void ShowFrameworkMessage(const std::string& text);

    bool Handshake();
    bool LoadImage(const std::string& dataPath);
    void CountSectors();
    bool ProgramPass();
    bool VerifyPass();
    bool VerifySector(int32_t sector, int64_t byteCount);

    bool SendEraseCycles(int32_t sector);
    // True when the poll read the erased value.
    bool PollErased(int32_t sector, bool first);
    bool SendProgramCycleTable();
    bool SendEchoedTable(const std::vector<uint8_t>& table, int maxRetries);
    std::vector<uint8_t> ProgramCycleTable() const;
    std::vector<uint8_t> WriteBufferTable() const;
    std::vector<uint8_t> ProgramBufferTable() const;
    // Result of one pack: written, refused by the device (send it again), or failed.
    enum class PackResult { Written, Refused, Failed };
    PackResult SendPack(uint32_t address, uint32_t words);

    uint32_t SectorAddress(int32_t sector) const;
    int64_t SectorBytes(int32_t sector) const;
    bool IsReserved(int32_t sector) const;
    bool IsLastSector(int32_t sector) const { return sector == m_sectorCount - 1; }
    // The image bytes sector `sector` covers: a whole sector, or what remains for the last one.
    int64_t SectorShare(int32_t sector) const;

    std::vector<uint8_t> m_pack;  // kept between packs, like the device's own pack buffer
};

} // namespace tavro
