// Fuzzes the language file reader with arbitrary file contents and the USB id
// conversion with arbitrary texts.

#include "lang/Ini.h"
#include "update/UsbIds.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int fd = memfd_create("tavro-fuzz-ini", 0);
    if (ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
    tavro::CIni ini;
    ini.SetFilePath("/proc/self/fd/" + std::to_string(fd));
    for (const char* key : {"IDS_STRING_CAPTION", "IDS_COMMENT_1", "K"}) {
        const std::string text = tavro::GetLangText(ini, key);
        if (text.size() > size)
            std::abort();  // a text can only come from the file's own bytes
    }
    tavro::ReadUsbIds(ini);
    tavro::ParseUsbId(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
