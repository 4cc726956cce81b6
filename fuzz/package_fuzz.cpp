// Fuzzes package validation and extraction with arbitrary package files.
// Whatever the bytes, validation ends with an accepted description or one of
// the package messages, and an accepted package extracts every part in use
// from bytes the file really holds.

#include "package/Extract.h"
#include "package/Package.h"

#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// In-memory files reached by path, so every input is read through the same
// open/seek/read calls as a package on disk, without touching the disk.
struct MemoryFile {
    int fd = memfd_create("tavro-fuzz", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    ~MemoryFile() { close(fd); }
};

void Replace(const MemoryFile& file, const uint8_t* data, size_t size)
{
    if (ftruncate(file.fd, 0) != 0 || (size > 0 && pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size)))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static MemoryFile package;
    static MemoryFile output;
    Replace(package, data, size);

    tavro::PackageDescription description;
    const auto error = tavro::ReadPackage(package.path, description);
    if (error) {
        if (error->key.rfind("IDS_ERR_", 0) != 0)
            std::abort();
        return 0;
    }
    for (size_t k = 0; k < description.PartsInUse(); ++k) {
        if (!tavro::ExtractConfigFile(package.path, output.path, description.m_cfgOffset[k], description.m_cfgLength[k]) ||
            !tavro::ExtractDataFile(package.path, output.path, description.m_dataOffset[k], description.m_dataLength[k]))
            std::abort();  // validation accepted a region that extraction cannot copy
        if (static_cast<uint64_t>(lseek(output.fd, 0, SEEK_END)) != description.m_dataLength[k])
            std::abort();
    }
    return 0;
}
