// Fuzzes the A1 configuration reader with arbitrary file contents, and its two
// number readers with arbitrary texts. Whatever the input, an accepted
// configuration must be one the transfer can use.

#include "common/Clock.h"
#include "programmers/CPcWriter.h"
#include "usb/HidBackend.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// The reader never touches the device.
class NoDevices final : public tavro::HidBackend {
public:
    std::vector<tavro::HidDeviceInfo> Enumerate(uint16_t, uint16_t) override { return {}; }
    std::unique_ptr<tavro::HidDevice> Open(const tavro::HidDeviceInfo&, tavro::OpenFailure*) override
    {
        return nullptr;
    }
};

// One scratch file per fuzzing process, removed when the process ends.
struct ScratchFile {
    std::string path =
        (std::filesystem::temp_directory_path() / ("tavro-a1-fuzz-" + std::to_string(::getpid()) + ".ini")).string();
    ~ScratchFile()
    {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

const std::string& ConfigPath()
{
    static const ScratchFile file;
    return file.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using tavro::CPcWriter;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const uint32_t parsedSize = CPcWriter::ParseSize(text);
    if (!text.empty() && text.front() == '-' && parsedSize != CPcWriter::kInvalidNumber)
        std::abort();
    CPcWriter::ParseAddress(text);

    std::ofstream(ConfigPath(), std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(size));
    static tavro::VirtualClock clock;
    static NoDevices devices;
    CPcWriter writer(devices, clock);
    writer.m_strConfigPath = ConfigPath();
    if (writer.ReadConfigFile()) {
        const bool usable = writer.m_packetLength >= 64 && writer.m_packetLength <= 0x10000 &&
                            writer.m_packetLength % 64 == 0 && writer.m_chipSize != CPcWriter::kInvalidNumber &&
                            writer.m_startAddress != CPcWriter::kInvalidNumber;
        if (!usable)
            std::abort();
    }
    return 0;
}
