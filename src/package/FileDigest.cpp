/*
 * Hashes a file in pieces of up to 1 MiB, so memory use does not grow with its size. Reading goes
 * on until the file yields no more bytes, and each failure returns nothing through one helper that
 * words the problem from errno.
 */
#include "package/FileDigest.h"

#include "common/NativeFile.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tavro {

std::optional<std::string> FileSha256(const std::filesystem::path& path, std::string* problem)
{
    auto fail = [&](const char* what) -> std::optional<std::string> {
        if (problem)
            *problem = std::string(what) + " " + native::Utf8FromPath(path) + ": " + std::strerror(errno);
        return std::nullopt;
    };
    if (sodium_init() < 0)
        return fail("cannot start libsodium for");
    uint64_t size = 0;
    const int fd = native::OpenRegularForReading(path, size);
    if (fd < 0)
        return fail("cannot open");
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t offset = 0;
    for (;;) {
        const long long got = native::ReadAt(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            // Closing may overwrite errno, and the message needs the reason the read failed.
            const int error = errno;
            native::CloseDescriptor(fd);
            errno = error;
            return fail("cannot read");
        }
        if (got == 0)
            break;
        crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(got));
        // A read may return less than the buffer holds, so the offset moves by what arrived: 1.5
        // MiB can come as 1048576 and 524288 bytes, then 0 ends the loop.
        offset += static_cast<uint64_t>(got);
    }
    native::CloseDescriptor(fd);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        // High half first: 0xA7 gives "a7".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return hex;
}

} // namespace tavro
