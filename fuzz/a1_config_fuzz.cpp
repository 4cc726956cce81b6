// Fuzzes the A1 configuration reader with arbitrary texts, and its two number
// readers with arbitrary texts. Whatever the input, an accepted configuration
// must be one the transfer can use, and a refused one says why exactly once.

#include "programmers/A1Config.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace tavro;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const uint32_t parsedSize = ParseA1Size(text);
    if (!text.empty() && text.front() == '-' && parsedSize != kA1InvalidNumber)
        std::abort();
    if (!text.empty() && text.front() == '-' && ParseA1Address(text) != kA1InvalidNumber)
        std::abort();

    ConfigDiagnostics diagnostics;
    const A1Config config = ReadA1Config(text, diagnostics);
    if (diagnostics.size() > 1)
        std::abort();
    if (diagnostics.empty()) {
        const bool usable = config.m_packetLength >= 64 && config.m_packetLength <= 0x10000 &&
                            config.m_packetLength % 64 == 0 && config.m_chipSize != kA1InvalidNumber &&
                            config.m_startAddress != kA1InvalidNumber;
        if (!usable)
            std::abort();
    }
    return 0;
}
